/* The link between the USB access library and the emulated detector: where the detector
 * listens and the few messages that open a connection. Plain C, so that the library, which is
 * carried in update packages on its own, needs nothing but the C runtime.
 *
 * POSIX: one Unix-domain SOCK_SEQPACKET socket. A connection starts with one hello message
 * from the library ("dev", "file <name>") or from the control command ("ctl <command>"). The
 * detector answers "ok" when it takes the connection and closes it when it refuses. On a pipe
 * connection every later message is one write of the updater: the message boundaries keep the
 * size of each write, also of a write of 0 bytes. */
#ifndef ORVANE_DEVICE_LINK_H
#define ORVANE_DEVICE_LINK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The environment variable that names the detector's socket (POSIX) or pipe folder (Windows). */
#define ORVANE_LINK_ENV "ORVANE_DEVICE_SOCKET"

/* Hello messages. */
#define ORVANE_LINK_HELLO_DEV "dev"
#define ORVANE_LINK_HELLO_FILE "file "   /* followed by the pipe name */
#define ORVANE_LINK_HELLO_CONTROL "ctl " /* followed by the control command */
#define ORVANE_LINK_REPLY_OK "ok"

/* The only pipe that the detector has: its download pipe. */
#define ORVANE_LINK_DOWNLOAD_PIPE "PIPE00"

/* Longest hello or control answer in bytes; longer ones are refused. */
#define ORVANE_LINK_MAX_HELLO 256
/* Longest pipe name that open_file passes on (the updater's buffer holds 32 bytes). */
#define ORVANE_LINK_MAX_PIPE_NAME 32
/* How long the library waits for the detector to take or refuse a connection, in ms. A
 * detector that hangs must not hang the updater's presence probe. */
#define ORVANE_LINK_REPLY_TIMEOUT_MS 3000

/* Writes the detector's address into out (n bytes).
 * Windows: the folder of its named pipes, from ORVANE_DEVICE_SOCKET, else
 * \\.\pipe\orvane-device-<user name>; the pipes are "<address>\dev", "<address>\PIPE00"
 * and "<address>\control". POSIX: the socket path from
 * ORVANE_DEVICE_SOCKET, else $XDG_RUNTIME_DIR/orvane-device.sock when that folder belongs to
 * the user and nobody else may write to it, else /tmp/orvane-device-<uid>.sock.
 * Returns 0, or -1 when the path does not fit into out. */
int orvane_link_address(char* out, size_t n);

#ifdef _WIN32
/* Set to 1: open_file gives a download pipe that does not wait (PIPE_NOWAIT), as a driver's
 * non-blocking handle: a write that the detector is not ready to read moves nothing (WriteFile
 * succeeds with 0 bytes written). */
#define ORVANE_LINK_NO_WAIT_ENV "ORVANE_DEVICE_NO_WAIT"
/* The name of the control pipe beneath the address. */
#define ORVANE_LINK_CONTROL_PIPE "control"
/* The name of the device's own pipe, which open_dev opens. */
#define ORVANE_LINK_DEVICE_PIPE "dev"
/* Writes "<address>\<name>" into out (n bytes). Returns 0, or -1 when it does not fit. */
int orvane_link_pipe_path(const char* name, char* out, size_t n);
#else
/* Whether the process at the other end of a connected Unix-domain socket runs as this user.
 * Returns 1 when it does, 0 when it does not or when the system cannot say. */
int orvane_link_peer_is_same_user(int fd);

/* Connects to the detector, checks that it runs as this user, sends the hello and waits up to
 * ORVANE_LINK_REPLY_TIMEOUT_MS for its one-message answer, which is stored in reply (up to
 * reply_size bytes, not terminated) with its length in *reply_length. Returns the connected
 * socket, which the caller closes; -1 when the detector cannot be reached, runs as another user
 * or closes the connection without an answer (nothing is left open then). */
int orvane_link_connect(const char* hello, size_t hello_length, char* reply, size_t reply_size,
                        size_t* reply_length);
#endif

#ifdef __cplusplus
}
#endif

#endif
