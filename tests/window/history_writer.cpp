// One of several updaters that write the history at once, for the history's tests on a system
// without fork: opens the history in FOLDER, says so (the file ready-INDEX there), begins when
// the file go appears there, and writes LINES messages "writer INDEX line I".
//   orvane_history_writer FOLDER INDEX LINES
#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "platform/system.h"
#include "window/update_history.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string folder = argv[1];
    const std::string index = argv[2];
    const int lines = std::atoi(argv[3]);
    if (!history::OpenHistoryIn(folder)) return 1;
    platform::File ready;
    if (!ready.CreateWrite(folder + "ready-" + index)) return 1;
    ready.Close();
    // A guard against a test that never opens the gate, not a measure of anything.
    for (int waited = 0;; ++waited) {
        platform::File go;
        if (go.OpenRead(folder + "go")) break;
        if (waited > 60'000) return 3;
        platform::SleepMs(1);
    }
    for (int i = 0; i < lines; ++i) {
        history::Message("writer " + index + " line " + std::to_string(i));
    }
    history::CloseAll();
    return 0;
}
