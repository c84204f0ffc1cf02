// Writes the resource script to the file named by its one argument.
#include <cstdio>
#include <string>

#include "tools/rcgen/rc_script.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rcgen OrvaneUpdate.rc\n");
        return 2;
    }
    const std::string script = rcgen::ResourceScript();
    // Binary mode keeps the C library on Windows from turning the script's line ends into \r\r\n.
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "rcgen: cannot create %s\n", argv[1]);
        return 1;
    }
    const bool written = std::fwrite(script.data(), 1, script.size(), out) == script.size();
    // Closing comes first in the condition so that it happens even after a short write; buffered
    // data may fail only then.
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "rcgen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
