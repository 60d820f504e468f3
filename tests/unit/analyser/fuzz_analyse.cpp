// libFuzzer target: any bytes are either a syntax error or an analysis whose
// regenerated text parses again to the same text; the template expander
// never reads past a template.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "analyser/analyser.h"
#include "analyser/params.h"
#include "analyser/tpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string sql(reinterpret_cast<const char*>(data), size);
    AnalysedSQL a;
    SCR_Init(&a);
    if (Succeeded(SCR_AnalyseSQL(&a, sql.c_str(), false, true)) && a.root != nullptr &&
        a.root->childCount > 0) {
        std::string first = node_text(a.root);
        AnalysedSQL b;
        SCR_Init(&b);
        if (Failed(SCR_AnalyseSQL(&b, first.c_str(), true, true)) || first != node_text(b.root)) abort();
        SCR_Reset(&b);
    }
    SCR_Reset(&a);
    ParamAnalysis pa;
    SCR_ParamAnalysisInit(&pa, "NULL");
    (void)SCR_AnalyseParams(&pa, sql.c_str());
    SCR_ParamAnalysisFree(&pa);
    const char* args[2] = {"a\\_b", nullptr};
    std::string out;
    tpl_ExpandString(out, sql.c_str(), args, 2);
    return 0;
}
