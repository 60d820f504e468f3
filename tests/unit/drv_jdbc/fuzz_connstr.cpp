// libFuzzer target: any connection string parses, and every value it yields
// is either refused by the writer (a '{' that nothing closes) or written so
// that it reads back as itself, the ODBC "}}" escape included.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "drv_jdbc/conn_keywords.h"
#include "util/conn_mask.h"

namespace {

std::vector<std::string> Values(const std::string& text) {
    ConnKeywordValues v;
    std::vector<char> work(text.begin(), text.end());
    work.push_back('\0');
    ParseConnKeywords(&v, work.data());
    std::vector<std::string> out(kConnKeywordCount);
    for (int row = 0; row < kConnKeywordCount; ++row)
        if (v.supplied[row] && v.get(row) != nullptr) out[static_cast<size_t>(row)] = v.get(row);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    for (const std::string& value : Values(text)) {
        std::string written = "DSN=x;PWD=";
        if (Succeeded(KwAppendValue(&written, value.c_str()))) {
            if (Values(written)[KW_PWD] != value) abort();
        } else if (value.find('{') == std::string::npos) {
            abort();  // only an unclosed '{' may be refused
        }
    }
    return 0;
}
