// Placeholder bodies until the update sequencer lands.
#include "window/orvane_update_dlg.h"

void COrvaneUpdateDlg::OnStartUpdate() {}
void COrvaneUpdateDlg::BeginStep() {}
intptr_t COrvaneUpdateDlg::OnTransferNotice(uintptr_t, intptr_t) { return 0; }
