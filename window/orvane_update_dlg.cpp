// Placeholder bodies until the window's initialisation lands.
#include "window/orvane_update_dlg.h"

COrvaneUpdateDlg::COrvaneUpdateDlg(IDialogHost& host, std::string packagePath)
    : m_extractor(std::move(packagePath)), m_host(host) {}
COrvaneUpdateDlg::~COrvaneUpdateDlg() {}
void COrvaneUpdateDlg::DoDataExchange() {}
bool COrvaneUpdateDlg::OnInitDialog() { return true; }
void COrvaneUpdateDlg::LayoutForMode() {}
bool COrvaneUpdateDlg::OnSysCommand(unsigned) { return false; }
void COrvaneUpdateDlg::OnPaint(IDrawingContext&, bool) {}
