// JSON lines read by a real parser: Python's json module, in a child process (POSIX only). Each
// line of the text becomes one object: its top-level fields, each value written back as
// canonical JSON ("\"text\"", "12", "null"), so that a test compares values, never the bytes
// that happen to stand in the line. A line that does not parse as one JSON object gives an
// object with the single field "!error" holding the parser's reason.
#pragma once

#ifndef _WIN32

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

using JsonObject = std::map<std::string, std::string>;

inline std::vector<JsonObject> ParseJsonLines(const std::string& text) {
    static const char kScript[] =
        "import json, sys\n"
        "for line in open(sys.argv[1], encoding='utf-8', newline='\\n').read().split('\\n'):\n"
        "    if line == '':\n"
        "        continue\n"
        "    print('#')\n"
        "    try:\n"
        "        value = json.loads(line)\n"
        "        if not isinstance(value, dict):\n"
        "            raise ValueError('not an object')\n"
        "        for key, field in value.items():\n"
        "            print(key + '\\t' + json.dumps(field, ensure_ascii=False))\n"
        "    except Exception as error:\n"
        "        print('!error\\t' + str(error).replace('\\n', ' '))\n";
    std::vector<JsonObject> objects;
    std::string folder = (std::filesystem::temp_directory_path() / "orvane-json-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return objects;
    const std::string in = folder + "/in.jsonl";
    const std::string script = folder + "/parse.py";
    const std::string out = folder + "/out.txt";
    std::ofstream(in, std::ios::binary) << text;
    std::ofstream(script, std::ios::binary) << kScript;
    const std::string command = "python3 '" + script + "' '" + in + "' > '" + out + "'";
    const int status = std::system(command.c_str());
    std::ifstream parsed(out, std::ios::binary);
    std::stringstream whole;
    whole << parsed.rdbuf();
    std::filesystem::remove_all(folder);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        objects.push_back({{"!error", "python3 could not be run"}});
        return objects;
    }
    std::istringstream lines(whole.str());
    for (std::string line; std::getline(lines, line);) {
        if (line == "#") {
            objects.emplace_back();
            continue;
        }
        const size_t tab = line.find('\t');
        if (objects.empty() || tab == std::string::npos) continue;
        objects.back()[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return objects;
}

// The objects whose "event" is event.
inline std::vector<JsonObject> EventsNamed(const std::vector<JsonObject>& objects,
                                           const std::string& event) {
    std::vector<JsonObject> found;
    for (const JsonObject& object : objects) {
        const auto it = object.find("event");
        if (it != object.end() && it->second == "\"" + event + "\"") found.push_back(object);
    }
    return found;
}

}  // namespace testing_support

#endif
