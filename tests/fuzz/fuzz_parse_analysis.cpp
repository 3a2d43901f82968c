// Any reply text must give an AIAnalysis without crashing, hanging or undefined behaviour.
#include "AnalysisRecords.h"
#include "ApiClient.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The assistant text reaches parseAnalysis through the reply reader, so take the same road.
    const auto reply = ApiClient::readReply (200, "{\"content\":\"" + std::string (reinterpret_cast<const char*> (data), size));
    const auto analysis = parseAnalysis (reply.text);

    for (const auto& suggestion : analysis.eqSuggestions)
        (void) saturatingToInt (suggestion.freqHz);

    return 0;
}
