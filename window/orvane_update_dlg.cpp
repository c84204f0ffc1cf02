// The main window's own part: construction, the control binding, the initialisation, the layout
// of the progress area for the update mode, the About command and painting.
#include "window/orvane_update_dlg.h"

#include <vector>

#include "window/base_image.h"
#include "window/controls.h"
#include "window/layout.h"
#include "window/templates.h"
#include "window/update_history.h"

namespace {

// The progress bars' range at start-up.
constexpr int kProgressLow = 0;
constexpr int kProgressHigh = 100;
// The low four bits of a system command are the system's own; the rest names the command.
constexpr unsigned kSystemCommandMask = ~0xFu;

// The three bars in the order they are bound and reset: firmware, voice, database.
struct BarBinding {
    CProgressCtrl COrvaneUpdateDlg::*bar;
    int control;
};
constexpr BarBinding kBars[] = {
    {&COrvaneUpdateDlg::m_firmwareBar, ids::kFirmwareBar},
    {&COrvaneUpdateDlg::m_voiceBar, ids::kVoiceBar},
    {&COrvaneUpdateDlg::m_databaseBar, ids::kDatabaseBar},
};

}  // namespace

COrvaneUpdateDlg::COrvaneUpdateDlg(IDialogHost& host, std::string packagePath)
    : m_extractor(std::move(packagePath)), m_host(host) {
    m_hIcon = m_host.LoadIcon(ids::kIconApp);
}

COrvaneUpdateDlg::~COrvaneUpdateDlg() {
    // The clean-up runs also when a worker still blocks after the stop: it holds only the image
    // memory and the pipe, nothing that the clean-up releases.
    StopTransfer();
    DeleteUnpackedFiles();
}

void COrvaneUpdateDlg::ShowMessage(const std::string& text, const std::string& caption,
                                   MessageIcon icon) {
    history::Message(text);
    m_host.MessageBox(text, caption, icon);
}

void COrvaneUpdateDlg::DoDataExchange() {
    for (const BarBinding& b : kBars) {
        m_host.BindProgressBar(b.control);
        (this->*b.bar).Attach(&m_host, b.control);
    }
}

bool COrvaneUpdateDlg::OnInitDialog() {
    DoDataExchange();

    // A host whose window has no system menu says so by refusing the item.
    const std::string aboutText = m_host.LoadString(ids::kStringAboutItem);
    if (!aboutText.empty()) m_host.AppendAboutItem(ids::kCommandAbout, aboutText);

    m_host.SetIcon(m_hIcon, true);
    m_host.SetIcon(m_hIcon, false);

    LoadPackage();
    LayoutForMode();

    for (const BarBinding& b : kBars) {
        (this->*b.bar).SetRange(kProgressLow, kProgressHigh);
        (this->*b.bar).SetPos(0);
    }
    m_busy = 0;
    m_host.SetTimer(ids::kTimerPresence, ids::kPresencePeriodMs);
    return true;  // the focus goes to the first control that takes it, Exit
}

void COrvaneUpdateDlg::LayoutForMode() {
    // The client rectangle is taken once: the steps below change the window's size.
    const HostRect client = m_host.ClientRect();
    // The pixel places grow with the drawing context's DPI, as the controls placed in dialog
    // units above them grow with the system font.
    const HostDpi dpi = m_host.Dpi();
    for (const layout::Step& step : layout::StepsForMode(m_updateMode)) {
        switch (step.action) {
            case layout::Action::ShrinkWindow:
                m_host.ResizeWindow(client.width, client.height - layout::WindowShrink(dpi));
                break;
            case layout::Action::Move:
                m_host.MoveControl(step.control, layout::MovePlace(step, client.width, dpi));
                break;
            case layout::Action::Show:
                m_host.ShowControl(step.control, true);
                break;
            case layout::Action::Hide:
                m_host.ShowControl(step.control, false);
                break;
        }
    }
    GrowToFitControls();
}

void COrvaneUpdateDlg::GrowToFitControls() {
    bool mapped = true;
    const layout::Margins margins = layout::TemplateMargins([&](const HostRect& du) {
        HostRect px = du;
        mapped = mapped && m_host.DialogUnitsToPixels(px);
        return px;
    });
    if (!mapped) return;
    std::vector<HostRect> shown;
    const templates::Dialog& dialog = templates::kMainDialog;
    for (int i = 0; i < dialog.controlCount; ++i) {
        HostRect place;
        bool visible = false;
        if (m_host.ControlPlace(dialog.controls[i].id, place, visible) && visible) {
            shown.push_back(place);
        }
    }
    const HostRect client = m_host.ClientRect();
    const layout::Size now{client.width, client.height};
    const layout::Size fit = layout::ClientSizeToFit(now, shown, margins);
    if (fit == now) return;
    // The frame around the client area stays as it is.
    const HostRect outer = m_host.WindowRect();
    m_host.ResizeWindow(outer.width + fit.width - now.width, outer.height + fit.height - now.height);
}

bool COrvaneUpdateDlg::OnSysCommand(unsigned command) {
    if ((command & kSystemCommandMask) != ids::kCommandAbout) return false;
    m_host.RunAboutBox();
    return true;
}

void COrvaneUpdateDlg::OnPaint(IDrawingContext& dc, bool minimised) {
    if (minimised) {
        dc.EraseIconBackground();
        const HostRect client = m_host.ClientRect();
        // Integer division truncates toward zero, as the icon's place is defined.
        const int x = (client.width - dc.SystemIconWidth() + 1) / 2;
        const int y = (client.height - dc.SystemIconHeight() + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
        return;
    }
    // The logo is painted whole at its place, also where a short dialog font puts the group
    // boxes over its lowest rows (an untouched Wine prefix: boxes from y 352, a 370-pixel logo):
    // the boxes are drawn after the window's own painting, so their frame lines and titles lie
    // over the logo there, and the texts inside them still start below it. Growing the window
    // moves nothing, so it cannot part the two.
    if (m_pLogo != nullptr) m_pLogo->Paint(dc);
}
