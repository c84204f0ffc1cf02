// Program entry of the Windows build.
#include "platform/win32/win32_api.h"

#include "app/orvane_update_app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    COrvaneUpdateApp app;
    app.InitInstance();
    return 0;
}
