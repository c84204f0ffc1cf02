// A test driver for the Windows program: it drives the running OrvaneUpdate.exe as a user would,
// through the window messages of its controls, and checks what the window shows. It runs one
// script given on the command line, step by step, and stops at the first step that fails:
//
//   window TITLE                 find the top-level window with this title (waits for it)
//   text ID TEXT                 wait until control ID shows exactly TEXT
//   title TEXT                   wait until the window's title is TEXT
//   pos ID N                     wait until progress bar ID stands at N
//   range ID LOW HIGH            the bar's range is LOW to HIGH
//   enabled ID 0|1               wait until control ID is disabled (0) or enabled (1)
//   visible ID 0|1               control ID is hidden (0) or shown (1)
//   dpi N                        the screen's drawing context reports N pixels per inch each
//                                way; the places of the steps after it are given at 96 DPI and
//                                checked scaled to N (Windows' MulDiv rounding), 96 before it
//   place ID X Y W H             control ID stands at X, Y in client pixels with this size; a
//                                width "w" stands for the client width less the two margins of
//                                the progress area (12 and 16 pixels), its width; "ow" for the
//                                outer width less them, which is that width once the window has
//                                been made as wide as its client area was (update mode 3)
//   inside ID                    control ID lies wholly inside the client area
//   apart                        no shown control that draws something (a static text with no
//                                text draws nothing) overlaps another, except that a group box
//                                holds the controls that lie wholly inside it, and every one
//                                lies inside the client area
//   below ID Y                   control ID's top edge is at client y Y or lower down
//   click ID                     press button ID (BM_CLICK)
//   about TEXT                   choose the About item; the About box must show TEXT; close it
//   message CAPTION TEXT         wait for a message box owned by the window showing TEXT; its
//                                caption must be CAPTION; then press its OK button
//   key escape|enter|space|tab   press the key on the control that has the keyboard focus, as
//                                the keyboard would; fails when nothing of the window has it
//                                (the dialog would then not see the key)
//   focus ID                     wait until control ID has the keyboard focus
//   posabove ID N                wait until progress bar ID stands above N
//   painted ID                   the screen shows control ID's right and bottom edges inside
//                                the client area: the pixel in the middle of each, which must
//                                lie in the client area, is not the dialog's background colour
//   print ID                     print the text of control ID (for the log)
//   client                       print the size of the window's client area (for the log)
//   close                        press Exit and wait until the window is gone
//   gone                         wait until the window is gone
//   endsession                   log off as Windows does: WM_QUERYENDSESSION (the window must
//                                agree), then WM_ENDSESSION; the window stays open
//   minimise                     minimise the window and wait until it is
//   front                        wait until the window is restored and the foreground window
//
// Texts with "\n" in them stand for line breaks. Every wait gives up after the driver's
// timeout (--timeout MS before the script, 30000 by default), so a hung program fails the test
// instead of hanging it.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

DWORD g_timeoutMs = 30000;
constexpr DWORD kPollMs = 50;
constexpr int kAboutCommand = 16;
constexpr int kTextBufferBytes = 1024;
// The progress area leaves 12 pixels on the left and 16 on the right of the client area, at
// 96 DPI.
constexpr int kMarginLeft = 12;
constexpr int kMarginRight = 16;
// The resolution of the places that the script gives (dpi).
int g_dpi = 96;

int Scaled(int pixels) {
    return MulDiv(pixels, g_dpi, 96);
}
int ProgressMargins() {
    return Scaled(kMarginLeft) + Scaled(kMarginRight);
}

HWND g_window = nullptr;

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// WM_GETTEXT through SendMessageTimeout, so that a window that hangs cannot hang the driver.
std::string WindowText(HWND window) {
    char buffer[kTextBufferBytes] = {};
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                             SMTO_ABORTIFHUNG, 5000, &copied))
        return "<no answer>";
    return std::string(buffer, static_cast<size_t>(copied));
}

LRESULT Ask(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result);
    return static_cast<LRESULT>(result);
}

// Polls until check() holds or the timeout passes; on failure prints what was last seen.
bool WaitFor(const std::string& what, const std::function<bool(std::string&)>& check) {
    std::string seen;
    const DWORD start = GetTickCount();
    for (;;) {
        if (check(seen)) return true;
        if (GetTickCount() - start > g_timeoutMs) {
            std::fprintf(stderr, "driver: gave up waiting for %s; last seen: %s\n", what.c_str(),
                         Printable(seen).c_str());
            return false;
        }
        Sleep(kPollMs);
    }
}

HWND Control(int id) { return GetDlgItem(g_window, id); }

// Other programs under the same Wine desktop (the tests run side by side) can take the
// activation, and keys then go to them, as they would for a user. The window is made the
// foreground window again when it is not, as a user's click on its caption would; an active
// window is left as it is, so a focus that the window itself lost stays lost.
void KeepInForeground() {
    if (GetForegroundWindow() != g_window) SetForegroundWindow(g_window);
}

// The window of the program that has the keyboard focus (of its thread's input); null when none.
HWND FocusedWindow() {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    const DWORD thread = GetWindowThreadProcessId(g_window, nullptr);
    if (!GetGUIThreadInfo(thread, &info)) return nullptr;
    return info.hwndFocus;
}

// Where control ID stands, in the window's client coordinates.
RECT ClientPlace(int id) {
    RECT r{};
    GetWindowRect(Control(id), &r);
    MapWindowPoints(nullptr, g_window, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

struct FoundWindow {
    const char* className;  // null: any
    DWORD process;
    HWND owner;             // null: any
    HWND found = nullptr;
};

BOOL CALLBACK FindOwned(HWND window, LPARAM parameter) {
    auto* want = reinterpret_cast<FoundWindow*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != want->process || !IsWindowVisible(window) || window == g_window) return TRUE;
    if (want->owner != nullptr && GetWindow(window, GW_OWNER) != want->owner) return TRUE;
    char cls[64] = {};
    GetClassNameA(window, cls, sizeof cls);
    if (want->className != nullptr && std::string(cls) != want->className) return TRUE;
    want->found = window;
    return FALSE;
}

// A visible dialog window of the program, owned by the main window.
HWND OwnedDialog() {
    DWORD process = 0;
    GetWindowThreadProcessId(g_window, &process);
    FoundWindow want{"#32770", process, g_window};
    EnumWindows(FindOwned, reinterpret_cast<LPARAM>(&want));
    return want.found;
}

// Every text of a dialog's children, joined by "|", and the first button.
std::string ChildTexts(HWND dialog, HWND* okButton) {
    std::string all;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        char cls[64] = {};
        GetClassNameA(child, cls, sizeof cls);
        if (okButton != nullptr && *okButton == nullptr && _stricmp(cls, "Button") == 0)
            *okButton = child;
        all += WindowText(child);
        all += '|';
    }
    return all;
}

bool Number(const std::string& text, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') return false;
    out = static_cast<int>(v);
    return true;
}

struct ShownControl {
    int id;
    RECT place;
    bool groupBox;
};

// The main window's shown controls that draw something.
std::vector<ShownControl> ShownControls() {
    std::vector<ShownControl> shown;
    for (HWND child = GetWindow(g_window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        const LONG style = GetWindowLongA(child, GWL_STYLE);
        if ((style & WS_VISIBLE) == 0) continue;
        char cls[64] = {};
        GetClassNameA(child, cls, sizeof cls);
        if (_stricmp(cls, "Static") == 0 && WindowText(child).empty()) continue;
        const bool groupBox = _stricmp(cls, "Button") == 0 && (style & BS_TYPEMASK) == BS_GROUPBOX;
        const int id = GetDlgCtrlID(child);
        shown.push_back({id, ClientPlace(id), groupBox});
    }
    return shown;
}

bool Contains(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

bool Apart() {
    RECT client{};
    GetClientRect(g_window, &client);
    const std::vector<ShownControl> shown = ShownControls();
    bool ok = true;
    for (size_t i = 0; i < shown.size(); ++i) {
        const RECT& a = shown[i].place;
        if (!Contains(client, a)) {
            std::fprintf(stderr,
                         "driver: control %d (%ld, %ld to %ld, %ld) leaves the client "
                         "area of %ld x %ld\n",
                         shown[i].id, a.left, a.top, a.right, a.bottom, client.right,
                         client.bottom);
            ok = false;
        }
        for (size_t j = i + 1; j < shown.size(); ++j) {
            const RECT& b = shown[j].place;
            RECT common{};
            if (!IntersectRect(&common, &a, &b)) continue;
            if ((shown[i].groupBox && Contains(a, b)) || (shown[j].groupBox && Contains(b, a)))
                continue;
            std::fprintf(stderr,
                         "driver: controls %d (%ld, %ld to %ld, %ld) and %d (%ld, %ld "
                         "to %ld, %ld) overlap\n",
                         shown[i].id, a.left, a.top, a.right, a.bottom, shown[j].id, b.left, b.top,
                         b.right, b.bottom);
            ok = false;
        }
    }
    std::printf("driver: %d shown controls, client area %ld x %ld\n",
                static_cast<int>(shown.size()), client.right, client.bottom);
    return ok;
}

class Script {
public:
    explicit Script(std::vector<std::string> words) : words_(std::move(words)) {}

    bool Run() {
        while (at_ < words_.size()) {
            const std::string step = words_[at_++];
            std::printf("driver: %s\n", step.c_str());
            std::fflush(stdout);
            if (!RunStep(step)) {
                std::fprintf(stderr, "driver: step '%s' failed\n", step.c_str());
                return false;
            }
        }
        return true;
    }

private:
    bool Word(std::string& out) {
        if (at_ >= words_.size()) {
            std::fprintf(stderr, "driver: the script ends inside a step\n");
            return false;
        }
        out = words_[at_++];
        return true;
    }
    bool Int(int& out) {
        std::string w;
        if (!Word(w)) return false;
        if (!Number(w, out)) {
            std::fprintf(stderr, "driver: '%s' is not a number\n", w.c_str());
            return false;
        }
        return true;
    }
    bool NeedWindow() {
        if (g_window != nullptr) return true;
        std::fprintf(stderr, "driver: no window yet (the script must begin with 'window')\n");
        return false;
    }

    bool RunStep(const std::string& step) {
        if (step == "window") return FindMainWindow();
        if (!NeedWindow()) return false;
        if (step == "text") {
            int id;
            std::string text;
            if (!Int(id) || !Word(text)) return false;
            text = Unescape(text);
            return WaitFor("text of " + std::to_string(id) + " = " + Printable(text),
                           [&](std::string& seen) {
                               seen = WindowText(Control(id));
                               return seen == text;
                           });
        }
        if (step == "title") {
            std::string text;
            if (!Word(text)) return false;
            return WaitFor("title " + text, [&](std::string& seen) {
                seen = WindowText(g_window);
                return seen == text;
            });
        }
        if (step == "pos") {
            int id, pos;
            if (!Int(id) || !Int(pos)) return false;
            return WaitFor("bar " + std::to_string(id) + " at " + std::to_string(pos),
                           [&](std::string& seen) {
                               const auto now = Ask(Control(id), PBM_GETPOS);
                               seen = std::to_string(now);
                               return now == pos;
                           });
        }
        if (step == "range") {
            int id, low, high;
            if (!Int(id) || !Int(low) || !Int(high)) return false;
            // Without a record to fill (it could not cross into the other process), the bar
            // answers with one limit: the low one for TRUE, the high one for FALSE.
            const auto haveLow = static_cast<int>(Ask(Control(id), PBM_GETRANGE, TRUE, 0));
            const auto haveHigh = static_cast<int>(Ask(Control(id), PBM_GETRANGE, FALSE, 0));
            if (haveLow == low && haveHigh == high) return true;
            std::fprintf(stderr, "driver: range of %d is %d..%d\n", id, haveLow, haveHigh);
            return false;
        }
        if (step == "enabled") {
            int id, want;
            if (!Int(id) || !Int(want)) return false;
            return WaitFor("control " + std::to_string(id) + " enabled=" + std::to_string(want),
                           [&](std::string& seen) {
                               const bool on = IsWindowEnabled(Control(id)) != 0;
                               seen = on ? "enabled" : "disabled";
                               return on == (want != 0);
                           });
        }
        if (step == "visible") {
            int id, want;
            if (!Int(id) || !Int(want)) return false;
            const bool on = (GetWindowLongA(Control(id), GWL_STYLE) & WS_VISIBLE) != 0;
            if (on == (want != 0)) return true;
            std::fprintf(stderr, "driver: control %d is %s\n", id, on ? "shown" : "hidden");
            return false;
        }
        if (step == "place") {
            int id, x, y, w, h;
            if (!Int(id) || !Int(x) || !Int(y)) return false;
            if (at_ < words_.size() && words_[at_] == "w") {
                ++at_;
                RECT client{};
                GetClientRect(g_window, &client);
                w = client.right - ProgressMargins();
            } else if (at_ < words_.size() && words_[at_] == "ow") {
                ++at_;
                RECT outer{};
                GetWindowRect(g_window, &outer);
                w = outer.right - outer.left - ProgressMargins();
            } else if (!Int(w)) {
                return false;
            }
            if (!Int(h)) return false;
            x = Scaled(x);
            y = Scaled(y);
            h = Scaled(h);
            const RECT r = ClientPlace(id);
            if (r.left == x && r.top == y && r.right - r.left == w && r.bottom - r.top == h)
                return true;
            std::fprintf(stderr, "driver: control %d stands at %ld, %ld size %ld x %ld\n", id,
                         r.left, r.top, r.right - r.left, r.bottom - r.top);
            return false;
        }
        if (step == "dpi") {
            if (!Int(g_dpi)) return false;
            HDC screen = GetDC(nullptr);
            const int x = GetDeviceCaps(screen, LOGPIXELSX);
            const int y = GetDeviceCaps(screen, LOGPIXELSY);
            ReleaseDC(nullptr, screen);
            if (x == g_dpi && y == g_dpi) return true;
            std::fprintf(stderr, "driver: the screen reports %d x %d DPI\n", x, y);
            return false;
        }
        if (step == "apart") return Apart();
        if (step == "inside" || step == "below") {
            int id, y = 0;
            if (!Int(id) || (step == "below" && !Int(y))) return false;
            RECT client{};
            GetClientRect(g_window, &client);
            const RECT r = ClientPlace(id);
            const bool ok = step == "inside" ? r.left >= 0 && r.top >= 0 &&
                                                   r.right <= client.right &&
                                                   r.bottom <= client.bottom
                                             : r.top >= y;
            if (ok) return true;
            std::fprintf(stderr, "driver: control %d stands at %ld, %ld to %ld, %ld in a client "
                         "area of %ld x %ld\n", id, r.left, r.top, r.right, r.bottom, client.right,
                         client.bottom);
            return false;
        }
        if (step == "click") {
            int id;
            if (!Int(id)) return false;
            // Posted, not sent: the click may start a modal message box inside the program.
            return PostMessageA(Control(id), BM_CLICK, 0, 0) != 0;
        }
        if (step == "about") {
            std::string text;
            if (!Word(text)) return false;
            return About(text);
        }
        if (step == "message") {
            std::string caption, text;
            if (!Word(caption) || !Word(text)) return false;
            return AnswerMessage(caption, Unescape(text));
        }
        if (step == "key") {
            std::string key;
            if (!Word(key)) return false;
            WPARAM vk = 0;
            if (key == "escape") vk = VK_ESCAPE;
            if (key == "enter") vk = VK_RETURN;
            if (key == "space") vk = VK_SPACE;
            if (key == "tab") vk = VK_TAB;
            if (vk == 0) {
                std::fprintf(stderr, "driver: unknown key '%s'\n", key.c_str());
                return false;
            }
            // To the control that has the focus, as the keyboard would; the dialog's message
            // loop turns the key into its command. The window must be active first: a key never
            // reaches one that is not.
            HWND target = nullptr;
            if (!WaitFor("the window to be active", [&](std::string& seen) {
                    KeepInForeground();
                    seen = GetForegroundWindow() == g_window ? "active" : "not active";
                    return GetForegroundWindow() == g_window;
                }))
                return false;
            target = FocusedWindow();
            if (target == nullptr || (target != g_window && !IsChild(g_window, target))) {
                std::fprintf(stderr, "driver: nothing of the window has the keyboard focus\n");
                return false;
            }
            const UINT scan = MapVirtualKeyA(static_cast<UINT>(vk), 0);
            const LPARAM down = 1 | static_cast<LPARAM>(scan << 16);
            // The dialog's loop translates the key into its character, as for a key press.
            PostMessageA(target, WM_KEYDOWN, vk, down);
            PostMessageA(target, WM_KEYUP, vk, down | static_cast<LPARAM>(0xC0000000u));
            return true;
        }
        if (step == "focus") {
            int id;
            if (!Int(id)) return false;
            return WaitFor("the focus on " + std::to_string(id), [&](std::string& seen) {
                KeepInForeground();
                HWND focus = FocusedWindow();
                seen = focus == nullptr ? "none" : std::to_string(GetDlgCtrlID(focus));
                return focus != nullptr && focus == Control(id);
            });
        }
        if (step == "posabove") {
            int id, pos;
            if (!Int(id) || !Int(pos)) return false;
            return WaitFor("bar " + std::to_string(id) + " above " + std::to_string(pos),
                           [&](std::string& seen) {
                               const auto now = Ask(Control(id), PBM_GETPOS);
                               seen = std::to_string(now);
                               return now > pos;
                           });
        }
        if (step == "painted") {
            int id;
            if (!Int(id)) return false;
            return Painted(id);
        }
        if (step == "print") {
            int id;
            if (!Int(id)) return false;
            std::printf("driver: control %d: %s\n", id, Printable(WindowText(Control(id))).c_str());
            return true;
        }
        if (step == "client") {
            RECT client{};
            GetClientRect(g_window, &client);
            std::printf("driver: client area %ld x %ld\n", client.right, client.bottom);
            return true;
        }
        if (step == "close") {
            PostMessageA(g_window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(Control(IDOK)));
            return Gone();
        }
        if (step == "gone") return Gone();
        if (step == "minimise") {
            ShowWindow(g_window, SW_MINIMIZE);
            return WaitFor("minimised", [&](std::string& seen) {
                const bool iconic = IsIconic(g_window) != 0;
                seen = iconic ? "minimised" : "not minimised";
                return iconic;
            });
        }
        if (step == "front") {
            return WaitFor("restored and in front", [&](std::string& seen) {
                const bool iconic = IsIconic(g_window) != 0;
                const bool front = GetForegroundWindow() == g_window;
                seen = std::string(iconic ? "minimised" : "restored") +
                       (front ? ", in front" : ", not in front");
                return !iconic && front;
            });
        }
        if (step == "endsession") {
            const auto agrees = Ask(g_window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
            if (agrees == FALSE) {
                std::fprintf(stderr, "driver: the window refuses to let the session end\n");
                return false;
            }
            Ask(g_window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
            return IsWindow(g_window) != 0;
        }
        std::fprintf(stderr, "driver: unknown step '%s'\n", step.c_str());
        return false;
    }

    bool Painted(int id) {
        RECT client{};
        GetClientRect(g_window, &client);
        const RECT r = ClientPlace(id);
        const COLORREF background = GetSysColor(COLOR_BTNFACE);
        const POINT edges[] = {{(r.left + r.right) / 2, r.bottom - 1},
                               {r.right - 1, (r.top + r.bottom) / 2}};
        HDC screen = GetDC(nullptr);
        bool ok = screen != nullptr;
        for (POINT p : edges) {
            if (!ok) break;
            if (!PtInRect(&client, p)) {
                std::fprintf(stderr, "driver: control %d's edge at %ld, %ld is outside the client "
                             "area of %ld x %ld\n", id, p.x, p.y, client.right, client.bottom);
                ok = false;
                break;
            }
            POINT onScreen = p;
            ClientToScreen(g_window, &onScreen);
            const COLORREF pixel = GetPixel(screen, onScreen.x, onScreen.y);
            if (pixel == CLR_INVALID || pixel == background) {
                std::fprintf(stderr, "driver: control %d's edge at %ld, %ld shows 0x%06lx, not "
                             "the control\n", id, p.x, p.y, static_cast<unsigned long>(pixel));
                ok = false;
            }
        }
        if (screen != nullptr) ReleaseDC(nullptr, screen);
        return ok;
    }

    bool FindMainWindow() {
        std::string title;
        if (!Word(title)) return false;
        return WaitFor("window " + title, [&](std::string& seen) {
            g_window = FindWindowA("#32770", title.c_str());
            seen = g_window != nullptr ? "found" : "none";
            return g_window != nullptr && IsWindowVisible(g_window);
        });
    }

    bool Gone() {
        return WaitFor("the window to close", [&](std::string& seen) {
            seen = IsWindow(g_window) ? "still open" : "closed";
            return !IsWindow(g_window);
        });
    }

    bool About(const std::string& text) {
        PostMessageA(g_window, WM_SYSCOMMAND, kAboutCommand, 0);
        HWND about = nullptr;
        if (!WaitFor("the About box", [&](std::string& seen) {
                about = OwnedDialog();
                seen = about != nullptr ? WindowText(about) : "none";
                return about != nullptr;
            }))
            return false;
        HWND ok = nullptr;
        const std::string texts = ChildTexts(about, &ok);
        std::printf("driver: About box '%s': %s\n", WindowText(about).c_str(), texts.c_str());
        const bool shows = texts.find(text) != std::string::npos;
        if (!shows) std::fprintf(stderr, "driver: the About box lacks '%s'\n", text.c_str());
        if (ok == nullptr) {
            std::fprintf(stderr, "driver: the About box has no button\n");
            return false;
        }
        PostMessageA(ok, BM_CLICK, 0, 0);
        const bool closed = WaitFor("the About box to close", [&](std::string& seen) {
            seen = IsWindow(about) ? "open" : "closed";
            return !IsWindow(about);
        });
        return shows && closed && IsWindow(g_window);
    }

    bool AnswerMessage(const std::string& caption, const std::string& text) {
        HWND box = nullptr;
        std::string texts;
        if (!WaitFor("message box '" + Printable(text) + "'", [&](std::string& seen) {
                box = OwnedDialog();
                if (box == nullptr) {
                    seen = "none";
                    return false;
                }
                texts = ChildTexts(box, nullptr);
                seen = texts;
                return texts.find(text) != std::string::npos;
            }))
            return false;
        HWND ok = nullptr;
        ChildTexts(box, &ok);
        const std::string boxCaption = WindowText(box);
        std::printf("driver: message box '%s': %s\n", boxCaption.c_str(), Printable(texts).c_str());
        if (boxCaption != caption) {
            std::fprintf(stderr, "driver: the message box's caption is '%s'\n", boxCaption.c_str());
            return false;
        }
        if (ok == nullptr) return false;
        PostMessageA(ok, BM_CLICK, 0, 0);
        return WaitFor("the message box to close", [&](std::string& seen) {
            seen = IsWindow(box) ? "open" : "closed";
            return !IsWindow(box);
        });
    }

    std::vector<std::string> words_;
    size_t at_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.size() >= 2 && words[0] == "--timeout") {
        int ms = 0;
        if (!Number(words[1], ms) || ms <= 0) {
            std::fprintf(stderr, "driver: bad timeout\n");
            return 2;
        }
        g_timeoutMs = static_cast<DWORD>(ms);
        words.erase(words.begin(), words.begin() + 2);
    }
    if (words.empty()) {
        std::fprintf(stderr, "usage: driver [--timeout MS] STEP ARGS... (see driver.cpp)\n");
        return 2;
    }
    Script script(std::move(words));
    const bool ok = script.Run();
    std::printf("driver: %s\n", ok ? "all steps passed" : "FAILED");
    return ok ? 0 : 1;
}
