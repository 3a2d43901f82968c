// Any status and body must end in a Result: success with text, or an error text.
#include "ApiClient.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    const int statuses[] = { 200, 200, 200, 0, 404, 500 };
    const auto status = statuses[data[0] % 6];
    const auto result = ApiClient::readReply (status, std::string (reinterpret_cast<const char*> (data + 1), size - 1));

    if (! result.success && result.error.isEmpty())
        std::abort();

    (void) jsonEscape (result.text);
    return 0;
}
