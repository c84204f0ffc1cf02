#include "window/qt/qt_dialog_host.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/stop_request.h"
#include "platform/system.h"
#include "window/controls.h"
#include "window/orvane_update_dlg.h"
#include "window/prefix_text.h"
#include "window/qt/display_text.h"
#include "window/text_lines.h"
#include "window/update_history.h"

namespace qt_host {

// The main window: a fixed-size dialog whose paint, context menu and close reach the host.
class MainWindow : public QDialog {
public:
    explicit MainWindow(QtDialogHost& host) : m_host(host) {}

    // What ends the window, for the history: the first of these that comes counts.
    void reject() override {
        history::SetEndCause(history::EndCause::Escape);
        QDialog::reject();
    }
    void accept() override {
        history::SetEndCause(history::EndCause::Exit);
        QDialog::accept();
    }

protected:
    // A window manager tells the frame's size only after the window is mapped; an outer size
    // asked for before that is applied once the frame is known.
    bool event(QEvent* event) override {
        const bool handled = QDialog::event(event);
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Show:
            case QEvent::WindowActivate:
            case QEvent::Paint:
                m_host.ApplyPendingOuterSize();
                break;
            default:
                break;
        }
        return handled;
    }

    void closeEvent(QCloseEvent* event) override {
        history::SetEndCause(history::EndCause::CloseBox);
        QDialog::closeEvent(event);
    }

    void paintEvent(QPaintEvent* event) override {
        QDialog::paintEvent(event);
        if (!m_host.m_dlg) return;
        QPainter painter(this);
        QtDrawingContext dc(painter, m_host.m_imageCache);
        m_host.m_dlg->OnPaint(dc, false);
    }

    // Right click anywhere in the client area (the controls pass it on): the About item.
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (!m_host.m_aboutItem.present) return;
        QMenu menu(this);
        QAction* about = menu.addAction(m_host.m_aboutItem.text);
        if (menu.exec(event->globalPos()) == about) m_host.RunAboutItem();
    }

private:
    QtDialogHost& m_host;
};

namespace {

// The title stands on the window's own colour, as Windows fills a group box title's background
// before drawing its text: over a logo that reaches down to it, it stays legible.
constexpr const char* kGroupBoxStyle =
    "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
    " left: 6px; padding: 0px 1px; background-color: palette(window); }";

// Pixel rectangle of a template control.
QRect ControlPlace(const BaseUnits& base, const templates::Control& c) {
    return QRect(HorizontalPixels(base, c.x), VerticalPixels(base, c.y),
                 HorizontalPixels(base, c.width), VerticalPixels(base, c.height));
}

QString TemplateText(std::string_view text) {
    return DisplayText(text);
}

// Marks the one kind of static text that shows '&' as it is.
constexpr const char* kNoPrefixProperty = "orvaneNoPrefix";
// A static text's characters as shown, without the markup of an underlined mnemonic.
constexpr const char* kShownTextProperty = "orvaneShownText";
// Where in those characters (UTF-16 units) the underlined mnemonic is; -1 for none.
constexpr const char* kUnderlineProperty = "orvaneUnderline";

// A static text drawn as Windows' static control draws it: broken into lines at blanks by
// text_lines (the routine orvane-pack's fit check tells its warnings by), lines one font height
// apart from the top, each from the left edge whatever its direction, the last cut at the
// bottom where the control is lower than it, and a word wider than the control cut at the
// right. QLabel's own wrapping breaks elsewhere and spaces lines by the font's leading.
class StaticText : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        const QString shown = property(kShownTextProperty).toString();
        if (shown.isEmpty()) return;
        const QFontMetrics metrics(font());
        const QFontMetricsF exact(font());
        // Lines are as far apart as the font is high, ascent and descent each rounded up (as
        // Windows measures a font, and as the dialog units are taken).
        const int ascent = static_cast<int>(std::ceil(exact.ascent()));
        const int lineHeight = std::max(1, ascent + static_cast<int>(std::ceil(exact.descent())));
        const text_lines::Advance advance = [&metrics](char32_t c) {
            return metrics.horizontalAdvance(QString::fromUcs4(&c, 1));
        };
        const std::u32string characters = shown.toStdU32String();
        const int underline = property(kUnderlineProperty).toInt();
        const size_t underlined =
            underline < 0 ? std::u32string::npos
                          : static_cast<size_t>(QStringView(shown).left(underline).toUcs4().size());
        QPainter painter(this);
        painter.setFont(font());
        painter.setLayoutDirection(Qt::LeftToRight);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       foregroundRole()));
        const std::vector<text_lines::Line> lines =
            text_lines::ShownLines(characters, width(), height(), lineHeight, advance);
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::u32string_view line =
                std::u32string_view(characters).substr(lines[i].begin,
                                                       lines[i].end - lines[i].begin);
            const int top = static_cast<int>(i) * lineHeight;
            painter.drawText(QPoint(0, top + ascent),
                             QString::fromUcs4(line.data(), static_cast<qsizetype>(line.size())));
            if (underlined >= lines[i].begin && underlined < lines[i].end) {
                const int x = text_lines::Width(line.substr(0, underlined - lines[i].begin),
                                                advance);
                const int w = advance(characters[underlined]);
                painter.drawLine(x, top + ascent + 1, x + w - 1, top + ascent + 1);
            }
        }
    }
};

// A static text shows its '&' as Windows does (see prefix_text.h); Qt's buttons and group boxes
// read '&' that way themselves. The mnemonic is underlined where the style underlines those of
// buttons.
void SetLabelText(QLabel& label, const QString& text) {
    if (label.property(kNoPrefixProperty).toBool()) {
        label.setProperty(kShownTextProperty, text);
        label.setProperty(kUnderlineProperty, -1);
        label.setTextFormat(Qt::PlainText);
        label.setText(text);
        return;
    }
    const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                    static_cast<size_t>(text.size()));
    const prefix_text::Shown<char16_t> shown = prefix_text::Strip(units);
    const QString plain = QString::fromUtf16(shown.text.data(),
                                             static_cast<qsizetype>(shown.text.size()));
    label.setProperty(kShownTextProperty, plain);
    const bool underline =
        shown.mnemonic != prefix_text::kNoMnemonic &&
        label.style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, &label) != 0;
    label.setProperty(kUnderlineProperty, underline ? static_cast<int>(shown.mnemonic) : -1);
    if (!underline) {
        label.setTextFormat(Qt::PlainText);
        label.setText(plain);
        return;
    }
    const auto at = static_cast<qsizetype>(shown.mnemonic);
    const qsizetype length = plain.at(at).isHighSurrogate() && at + 1 < plain.size() ? 2 : 1;
    label.setTextFormat(Qt::RichText);
    label.setText(QStringLiteral("<span style=\"white-space:pre\">") +
                  plain.left(at).toHtmlEscaped() + QStringLiteral("<u>") +
                  plain.mid(at, length).toHtmlEscaped() + QStringLiteral("</u>") +
                  plain.mid(at + length).toHtmlEscaped() + QStringLiteral("</span>"));
}

QWidget* MakeControl(QWidget& parent, const templates::Control& c, const QIcon& icon) {
    using templates::Kind;
    switch (c.kind) {
        case Kind::DefaultButton:
        case Kind::Button: {
            auto* button = new QPushButton(TemplateText(c.text), &parent);
            // As in a Windows dialog, a push button that has the focus is the one Enter presses;
            // the template's default button is pressed only while no push button has it.
            button->setDefault(c.kind == Kind::DefaultButton);
            button->setAutoDefault(true);
            button->setFocusPolicy(Qt::StrongFocus);
            return button;
        }
        case Kind::Static:
        case Kind::StaticNoPrefix: {
            auto* label = new StaticText(&parent);
            label->setProperty(kNoPrefixProperty, c.kind == Kind::StaticNoPrefix);
            // Left whatever the text's direction, as a Windows dialog without right-to-left
            // styles draws it: a Hebrew or Arabic text starts at the left edge too, and one
            // that is too long is cut at the right. (Qt's plain AlignLeft means "at the start"
            // of the text, which is the right edge of a right-to-left one.)
            label->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop);
            label->setWordWrap(false);
            SetLabelText(*label, TemplateText(c.text));
            return label;
        }
        case Kind::GroupBox: {
            // Drawn as Windows draws a group box: the frame's top line runs through the middle
            // of the title, so the frame fills the template's rectangle and the controls placed
            // inside it stay clear of the title.
            auto* group = new QGroupBox(TemplateText(c.text), &parent);
            group->setStyleSheet(QString::fromLatin1(kGroupBoxStyle));
            return group;
        }
        case Kind::Progress: {
            auto* bar = new QProgressBar(&parent);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            return bar;
        }
        case Kind::Icon: {
            auto* label = new QLabel(&parent);
            label->setPixmap(icon.pixmap(QtDrawingContext::kIconSize, QtDrawingContext::kIconSize));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return label;
        }
    }
    return nullptr;
}

// A progress bar tells a screen reader what it shows by its label's text, as the label shows it.
void NameBarAfterLabel(QWidget* bar, const QWidget* label) {
    if (bar == nullptr || label == nullptr) return;
    bar->setAccessibleName(label->property(kShownTextProperty).toString());
}

}  // namespace

QFont TemplateFont(const templates::Dialog& dialog) {
    const auto face = [](std::string_view name) {
        return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    };
    QFont font(face(dialog.fontFace), dialog.pointSize);
    // The template's face where the system has it, else the substitute of the same widths.
    font.setFamilies({face(dialog.fontFace), face(templates::kSubstituteFace)});
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    // Drawn as Windows draws dialog texts: each character advances by its hinted width in whole
    // pixels, and no pair is kerned. So a text is as wide here as on Windows, to the pixel.
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setKerning(false);
    return font;
}

BaseUnits TemplateBaseUnits(const templates::Dialog& dialog) {
    const QFont font = TemplateFont(dialog);
    const QFontMetrics metrics(font);
    // Windows measures a font's height with its ascent and descent each rounded up; Qt rounds
    // them to the nearest pixel, which makes many fonts a pixel shorter than Windows would.
    const QFontMetricsF exact(font);
    const int height = static_cast<int>(std::ceil(exact.ascent()) + std::ceil(exact.descent()));
    return BaseUnitsFromFont(metrics.horizontalAdvance(QLatin1String(kAverageWidthSample)), height);
}

std::vector<QWidget*> BuildTemplateControls(QWidget& parent, const templates::Dialog& dialog,
                                            const BaseUnits& base, const QIcon& icon) {
    std::vector<QWidget*> widgets;
    QWidget* previousFocus = nullptr;
    for (int i = 0; i < dialog.controlCount; ++i) {
        const templates::Control& c = dialog.controls[i];
        QWidget* w = MakeControl(parent, c, icon);
        if (c.kind == templates::Kind::Icon) {
            // An icon control takes the size of its icon, as Windows sizes it.
            const QRect place = ControlPlace(base, c);
            w->setGeometry(place.x(), place.y(), QtDrawingContext::kIconSize,
                           QtDrawingContext::kIconSize);
        } else {
            w->setGeometry(ControlPlace(base, c));
        }
        if (w->focusPolicy() == Qt::NoFocus || c.kind == templates::Kind::Progress ||
            c.kind == templates::Kind::GroupBox) {
            w->setFocusPolicy(Qt::NoFocus);
        } else if (c.kind == templates::Kind::Button || c.kind == templates::Kind::DefaultButton) {
            if (previousFocus) QWidget::setTabOrder(previousFocus, w);
            previousFocus = w;
        }
        widgets.push_back(w);
    }
    return widgets;
}

QtDialogHost::QtDialogHost() : m_window(std::make_unique<MainWindow>(*this)) {
    const templates::Dialog& dialog = templates::kMainDialog;
    m_appIcon = QIcon(QString::fromLatin1(kAppIconResource));
    m_units = TemplateBaseUnits(dialog);

    // CustomizeWindowHint: the window manager is told exactly which buttons the caption has
    // (close only; no minimise or maximise button, as the dialog's frame has none).
    m_window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                             Qt::MSWindowsFixedSizeDialogHint);
    m_window->setFont(TemplateFont(dialog));
    m_window->setWindowTitle(TemplateText(dialog.caption));
    m_window->setFixedSize(HorizontalPixels(m_units, dialog.width),
                           VerticalPixels(m_units, dialog.height));

    const std::vector<QWidget*> widgets =
        BuildTemplateControls(*m_window, dialog, m_units, m_appIcon);
    for (int i = 0; i < dialog.controlCount; ++i) m_controls[dialog.controls[i].id] = widgets[i];
    for (const ids::BarLabel& pair : ids::kBarLabels) {
        NameBarAfterLabel(Control(pair.bar), Control(pair.label));
    }

    if (auto* exit = qobject_cast<QPushButton*>(Control(ids::kExit))) {
        QObject::connect(exit, &QPushButton::clicked, m_window.get(), &QDialog::accept);
    }
    if (auto* start = qobject_cast<QPushButton*>(Control(ids::kStartUpdate))) {
        QObject::connect(start, &QPushButton::clicked, m_window.get(), [this] {
            if (m_dlg) m_dlg->OnStartUpdate();
        });
    }
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_notices = std::make_shared<NoticeQueue>([this] { return WakeWindow(); });
    if (m_wakeFd >= 0) {
        m_wakeNotifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, m_window.get());
        QObject::connect(m_wakeNotifier, &QSocketNotifier::activated, m_window.get(),
                         [this] { DeliverNotices(); });
    }
    // SIGTERM, SIGINT and SIGHUP (noted by the handlers of platform/stop_request.h) end the
    // window as its close box does, also from within a message box or the About box.
    const int stopFd = platform::StopRequestDescriptor();
    if (stopFd >= 0) {
        auto* stop = new QSocketNotifier(stopFd, QSocketNotifier::Read, m_window.get());
        QObject::connect(stop, &QSocketNotifier::activated, m_window.get(), [this, stop] {
            stop->setEnabled(false);  // the descriptor stays readable
            platform::StopRequestTaken();
            CloseForStopRequest();
        });
    }
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), m_window.get());
    QObject::connect(help, &QShortcut::activated, m_window.get(), [this] {
        if (m_aboutItem.present) RunAboutItem();
    });
    QObject::connect(m_window.get(), &QDialog::finished, m_window.get(),
                     [this] { OnWindowFinished(); });
}

QtDialogHost::~QtDialogHost() {
    // The queue refuses notices from here on, so a worker left behind never wakes this host.
    JoinWorkersFor(0);  // m_workers lets those still running end with the process
    if (m_wakeNotifier != nullptr) m_wakeNotifier->setEnabled(false);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void QtDialogHost::Open(COrvaneUpdateDlg& dlg) {
    m_dlg = &dlg;
    // The platform window exists from here on, so that its frame is known (where the platform
    // knows it before the window is shown) when the initialisation sizes the window.
    m_window->winId();
    dlg.OnInitDialog();
    Centre();
    m_window->show();
    if (QWidget* exit = Control(ids::kExit)) exit->setFocus(Qt::OtherFocusReason);
}

int QtDialogHost::RunModal(COrvaneUpdateDlg& dlg) {
    Open(dlg);
    return m_window->exec();
}

QDialog* QtDialogHost::Window() const {
    return m_window.get();
}

QWidget* QtDialogHost::Control(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

bool QtDialogHost::Closed() const {
    return m_notices->Closed();
}

void QtDialogHost::Centre() {
    QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize outer = m_window->frameGeometry().size();
    m_window->move(area.x() + (area.width() - outer.width()) / 2,
                   area.y() + (area.height() - outer.height()) / 2);
}

void QtDialogHost::OnWindowFinished() {
    for (auto& [id, timer] : m_timers) timer->stop();
    m_notices->Close();
}

void QtDialogHost::CloseForStopRequest() {
    history::SetEndCause(history::EndCause::Signal);
    // Modal boxes above the window run loops of their own: they are closed first, so that the
    // window's own loop can end.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QDialog*>(w);
        if (box != nullptr && box != m_window.get() && box->isVisible()) box->reject();
    }
    m_window->reject();
}

void QtDialogHost::RunAboutItem() {
    if (m_dlg) m_dlg->OnSysCommand(m_aboutItem.command);
}

void QtDialogHost::BindProgressBar(int) {
    // The bars are widgets of their own; the bar objects reach them through this host by number.
}

bool QtDialogHost::AppendAboutItem(unsigned command, const std::string& text) {
    m_aboutItem.command = command;
    m_aboutItem.text = DisplayText(text);
    m_aboutItem.present = true;
    return true;
}

std::string QtDialogHost::LoadString(int id) {
    if (id == ids::kStringAboutItem) return std::string(templates::kAboutItemText);
    return {};
}

intptr_t QtDialogHost::LoadIcon(int id) {
    if (id != ids::kIconApp || m_appIcon.isNull()) return 0;
    return reinterpret_cast<intptr_t>(&m_appIcon);
}

void QtDialogHost::SetIcon(intptr_t icon, bool) {
    // Qt keeps one icon per window and picks the size it needs from it.
    if (icon) m_window->setWindowIcon(*reinterpret_cast<const QIcon*>(icon));
}

void QtDialogHost::SetTitle(const std::string& text) {
    m_window->setWindowTitle(DisplayText(text));
}

void QtDialogHost::SetControlText(int id, const std::string& text) {
    QWidget* w = Control(id);
    const QString shown = DisplayText(text);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        SetLabelText(*label, shown);
        for (const ids::BarLabel& pair : ids::kBarLabels) {
            if (pair.label == id) NameBarAfterLabel(Control(pair.bar), label);
        }
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        button->setText(shown);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        group->setTitle(shown);
    }
}

void QtDialogHost::ShowControl(int id, bool show) {
    if (QWidget* w = Control(id)) w->setVisible(show);
}

void QtDialogHost::EnableControl(int id, bool enable) {
    // Exit must always be able to end the window, also during an update.
    if (id == ids::kExit && !enable) return;
    QWidget* w = Control(id);
    if (w == nullptr) return;
    // A control that loses the focus by being disabled hands it to Exit, as Windows dialogs do,
    // so that Escape and Enter still reach the window (Qt would pick the next in the chain).
    if (!enable && m_window->focusWidget() == w) {
        if (QWidget* exit = Control(ids::kExit)) exit->setFocus(Qt::OtherFocusReason);
    }
    w->setEnabled(enable);
}

void QtDialogHost::MoveControl(int id, const HostRect& place) {
    if (QWidget* w = Control(id)) w->setGeometry(place.x, place.y, place.width, place.height);
}

void QtDialogHost::SetProgressRange(int id, int low, int high) {
    if (auto* bar = qobject_cast<QProgressBar*>(Control(id))) bar->setRange(low, high);
}

void QtDialogHost::SetProgressPos(int id, int pos) {
    // A value outside the range is clamped, as the progress bar control does; QProgressBar
    // would keep its old value instead.
    if (auto* bar = qobject_cast<QProgressBar*>(Control(id))) {
        bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
    }
}

HostRect QtDialogHost::ClientRect() {
    return HostRect{0, 0, m_window->width(), m_window->height()};
}

HostRect QtDialogHost::WindowRect() {
    const QRect frame = m_window->frameGeometry();
    return HostRect{frame.x(), frame.y(), frame.width(), frame.height()};
}

void QtDialogHost::ResizeWindow(int width, int height) {
    // Qt sizes the client area; the frame around it is what the window manager adds, known
    // only once the window is mapped (0 without a window manager, or before the first show).
    const QSize frame = FrameExtent();
    const QPoint position = m_window->pos();
    m_window->setFixedSize(std::max(0, width - frame.width()),
                           std::max(0, height - frame.height()));
    m_window->move(position);
    // Not known yet: try again when the window manager has framed the window.
    if (frame.isNull() && !m_window->isVisible()) m_pendingOuter = QSize(width, height);
}

bool QtDialogHost::ControlPlace(int id, HostRect& place, bool& shown) {
    QWidget* w = Control(id);
    if (w == nullptr) return false;
    const QRect r = w->geometry();
    place = {r.x(), r.y(), r.width(), r.height()};
    // Shown once the window is: the window itself is still hidden during the initialisation.
    shown = w->isVisibleTo(m_window.get());
    return true;
}

HostDpi QtDialogHost::Dpi() {
    // The resolution the window's font is measured at, so that the pixel places grow as the
    // dialog units do. A scale factor (QT_SCALE_FACTOR, a screen's device pixel ratio) scales
    // the whole window instead and leaves this at 96.
    return HostDpi{m_window->logicalDpiX(), m_window->logicalDpiY()};
}

bool QtDialogHost::DialogUnitsToPixels(HostRect& rect) {
    const int left = HorizontalPixels(m_units, rect.x);
    const int top = VerticalPixels(m_units, rect.y);
    const int right = HorizontalPixels(m_units, rect.x + rect.width);
    const int bottom = VerticalPixels(m_units, rect.y + rect.height);
    rect = {left, top, right - left, bottom - top};
    return true;
}

QSize QtDialogHost::FrameExtent() const {
    const QRect frame = m_window->frameGeometry();
    const QRect client = m_window->geometry();
    return QSize(frame.width() - client.width(), frame.height() - client.height());
}

void QtDialogHost::ApplyPendingOuterSize() {
    if (!m_pendingOuter || !m_window->isVisible()) return;
    const QSize frame = FrameExtent();
    if (frame.isNull()) return;  // still unknown, or there is no window manager
    const QSize outer = *m_pendingOuter;
    m_pendingOuter.reset();
    m_window->setFixedSize(std::max(0, outer.width() - frame.width()),
                           std::max(0, outer.height() - frame.height()));
    // The size was chosen before the frame was known: what fits is decided again now.
    if (m_dlg) m_dlg->GrowToFitControls();
    Centre();
}

void QtDialogHost::MessageBox(const std::string& text, const std::string& caption,
                              MessageIcon icon) {
    const bool information = icon == MessageIcon::Information;
    const QString title =
        caption.empty() ? QString::fromLatin1(kApplicationName) : DisplayText(caption);
    QMessageBox box(information ? QMessageBox::Information : QMessageBox::Warning, title,
                    DisplayText(text), QMessageBox::Ok, m_window.get());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void QtDialogHost::SetTimer(unsigned id, unsigned periodMs) {
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(m_window.get());
        QObject::connect(timer, &QTimer::timeout, m_window.get(), [this, id] {
            if (m_dlg) m_dlg->OnPresenceTimer(id);
        });
    }
    timer->start(static_cast<int>(std::min<unsigned>(periodMs, 0x7FFFFFFF)));
}

void QtDialogHost::RunAboutBox() {
    const templates::Dialog& dialog = templates::kAboutDialog;
    const BaseUnits base = TemplateBaseUnits(dialog);
    QDialog box(m_window.get());
    box.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    box.setFont(TemplateFont(dialog));
    box.setWindowTitle(TemplateText(dialog.caption));
    box.setWindowIcon(m_appIcon);
    box.setFixedSize(HorizontalPixels(base, dialog.width), VerticalPixels(base, dialog.height));
    const std::vector<QWidget*> widgets = BuildTemplateControls(box, dialog, base, m_appIcon);
    for (int i = 0; i < dialog.controlCount; ++i) {
        if (dialog.controls[i].id != ids::kExit) continue;
        if (auto* ok = qobject_cast<QPushButton*>(widgets[static_cast<size_t>(i)])) {
            QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
            ok->setFocus(Qt::OtherFocusReason);
        }
    }
    m_aboutBox = &box;
    box.exec();
    m_aboutBox = nullptr;
}

void QtDialogHost::UpdateWindow() {
    // Paints the window and its controls now, rather than when the loop next runs.
    m_window->repaint();
}

void QtDialogHost::Pause(unsigned ms) {
    // On the window's thread, on purpose: the window neither repaints nor takes input meanwhile.
    // A stop request ends it at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    platform::WakeEvent stopOnly;  // never set: its wait ends by a stop or by the time
    while (!platform::StopRequested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        stopOnly.Wait(static_cast<uint32_t>(left));
    }
    if (platform::StopRequested()) return;
    // The input that came meanwhile is taken now: Escape, Exit or the close box end the window
    // before a further image begins. The notices wait (no worker sends one now anyway), and
    // Start Update takes no click meanwhile (the update is still under way).
    // A timer tick that fell due meanwhile is dropped: the probe would answer for the time
    // before the next image, and its next tick comes one period after the pause, as after any
    // other tick.
    QWidget* start = Control(ids::kStartUpdate);
    const bool startWasEnabled = start != nullptr && start->isEnabled();
    if (startWasEnabled) start->setEnabled(false);
    std::vector<QTimer*> stopped;
    for (auto& [id, timer] : m_timers) {
        if (!timer->isActive()) continue;
        timer->stop();
        stopped.push_back(timer);
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
    // Not while the window is ending: its close has stopped the timers for good.
    if (!Ending()) {
        for (QTimer* timer : stopped) timer->start();
    }
    if (startWasEnabled) start->setEnabled(true);
}

bool QtDialogHost::Ending() {
    return platform::StopRequested() || m_notices->Closed();
}

bool QtDialogHost::StartWorker(std::function<void()> fn) {
    return m_workers.Start(std::move(fn));
}

bool QtDialogHost::JoinWorkersFor(unsigned limitMs) {
    // A worker may be waiting in a notice that this thread will no longer handle: close the
    // queue first so that it returns and can end.
    m_notices->Close();
    return m_workers.JoinFor(limitMs);
}

std::shared_ptr<INoticeSink> QtDialogHost::NoticeSink() {
    return m_notices;
}

bool QtDialogHost::WakeWindow() {
    const uint64_t one = 1;
    return m_wakeFd >= 0 &&
           ::write(m_wakeFd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

void QtDialogHost::DeliverNotices() {
    uint64_t count = 0;
    while (::read(m_wakeFd, &count, sizeof count) > 0) {
    }
    m_notices->Deliver([this](uintptr_t kind, intptr_t value) {
        if (m_dlg != nullptr) m_dlg->OnTransferNotice(kind, value);
        return true;
    });
}

}  // namespace qt_host
