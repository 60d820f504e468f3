// libFuzzer target: masking any connection or property text terminates in
// linear time and is stable (masking the result again changes nothing: no
// secret survives next to a "***"), whatever the braces do.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/conn_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the masker reads up to the first NUL
    const std::string once = MaskConnSecrets(text.c_str());
    if (MaskConnSecrets(once.c_str()) != once) abort();
    (void)ConnClosingBrace(text.c_str(), text.size());
    return 0;
}
