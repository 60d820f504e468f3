// libFuzzer target: masking any connection or property text terminates in
// linear time and settles (no secret survives next to a "***"), whatever the
// braces do. A braced secret shows as a bare "***", so masking its result
// again may hide the bare entries after it as the rest of an unbraced
// secret ("PWD={a};b" -> "PWD=***;b" -> "PWD=***"); it may only take text
// away, and a third masking changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/conn_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the masker reads up to the first NUL
    const std::string once = MaskConnSecrets(text.c_str());
    const std::string twice = MaskConnSecrets(once.c_str());
    if (twice.size() > once.size() || MaskConnSecrets(twice.c_str()) != twice) abort();
    (void)ConnClosingBrace(text.c_str(), text.size());
    return 0;
}
