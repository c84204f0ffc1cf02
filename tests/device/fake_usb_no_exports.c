/* A library that loads under the USB access library's name but exports neither open_dev nor
 * open_file. */
int kavo_usb_placeholder(void) {
    return 0;
}
