// Placeholder bodies until the start-up lands.
#include "window/orvane_update_dlg.h"

void COrvaneUpdateDlg::LoadPackage() {}
void COrvaneUpdateDlg::DeleteUnpackedFiles() {}
