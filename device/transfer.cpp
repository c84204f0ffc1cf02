// Placeholder bodies until the transfer lands.
#include "window/orvane_update_dlg.h"

int COrvaneUpdateDlg::PrepareTransfer() { return 0; }
void COrvaneUpdateDlg::StopTransfer() {}
