// Placeholder body until the presence monitor lands.
#include "window/orvane_update_dlg.h"

void COrvaneUpdateDlg::OnPresenceTimer(unsigned) {}
