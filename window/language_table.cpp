// Placeholder bodies until the language table lands.
#include "window/language_table.h"
#include "window/orvane_update_dlg.h"

namespace language {
const char* BuiltInText(int) { return ""; }
const char* Text(int) { return ""; }
void Fill(const std::string&) {}
const char* FileNameInTempFolder() { return "Language.ini"; }
}  // namespace language

void COrvaneUpdateDlg::LoadLanguageTable() {}
