/*
 * Sends chat questions to a proxy server from a thread-pool job and delivers a Result on the
 * message thread. ApiClient::sendChat builds a JSON body from the system prompt, the current mix
 * state and the history, each text escaped by jsonEscape, then queues an ApiRequestJob. The job
 * POSTs the body, follows redirects itself, reads the reply up to a size limit and passes the
 * status and bytes to readReply, which finds "content" or "error" by plain text search. Cancelling
 * goes through exitSignalSent, which sets a flag and cancels whichever stream is registered under
 * streamLock; exchange checks that flag around each blocking step.
 */
#include "ApiClient.h"

namespace
{
// The value must follow the colon directly, so "content": "x" with a space is not matched and the
// reply counts as unparsable.
constexpr const char* contentKey = "\"content\":\"";
constexpr const char* errorKey = "\"error\":\"";
// Up to this many redirects are followed; the next redirect response ends the exchange with an
// error.
constexpr int maxRedirects = 5;
constexpr int connectionTimeoutMs = 60000;

// Callers pass only code points from decodeUnicodeEscape, which excludes lone surrogates and stays
// at or below U+10FFFF. Example: U+00E9 takes the two-byte branch, giving 0xC3 0xA9.
void appendUtf8 (std::string& out, juce::juce_wchar codePoint)
{
    const auto c = (uint32_t) codePoint;

    if (c < 0x80)
    {
        out += (char) c;
    }
    else if (c < 0x800)
    {
        out += (char) (0xC0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xE0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
    else
    {
        out += (char) (0xF0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3F));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are not one.
size_t validSequenceLength (const std::string& text, size_t i)
{
    const auto byte = [&] (size_t k) { return (uint8_t) text[k]; };
    const auto lead = byte (i);
    const auto isContinuation = [&] (size_t k) { return k < text.size() && (byte (k) & 0xC0) == 0x80; };

    // A NUL lead byte is excluded here so that it becomes U+FFFD. Stray continuation bytes and the
    // overlong leads 0xC0 and 0xC1 fall through to 0.
    if (lead >= 0x01 && lead < 0x80)
        return 1;

    if (lead >= 0xC2 && lead <= 0xDF)
        return isContinuation (i + 1) ? 2 : 0;

    if (lead >= 0xE0 && lead <= 0xEF)
    {
        if (! (isContinuation (i + 1) && isContinuation (i + 2)))
            return 0;

        const auto second = byte (i + 1);

        // An E0 lead with a second byte below A0 would encode something under U+0800; ED with A0
        // or above encodes U+D800 to U+DFFF.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0))
            return 0; // overlong form or UTF-16 surrogate

        return 3;
    }

    if (lead >= 0xF0 && lead <= 0xF4)
    {
        if (! (isContinuation (i + 1) && isContinuation (i + 2) && isContinuation (i + 3)))
            return 0;

        const auto second = byte (i + 1);

        // An F0 lead with a second byte below 90 would encode something under U+10000; F4 with 90
        // or above would exceed U+10FFFF.
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
            return 0; // overlong form or beyond U+10FFFF

        return 4;
    }

    return 0;
}

// Reply bytes are outside input: invalid UTF-8 and NUL bytes become U+FFFD, so a String can hold
// them whole and the chat shows where the damage was.
juce::String fromUntrustedUtf8 (const std::string& bytes)
{
    std::string clean;
    clean.reserve (bytes.size());

    // A bad byte is replaced on its own and the scan resumes at the next byte, so a truncated
    // three-byte lead followed by "ab" gives U+FFFD then "ab".
    for (size_t i = 0; i < bytes.size();)
    {
        if (const auto length = validSequenceLength (bytes, i))
        {
            clean.append (bytes, i, length);
            i += length;
        }
        else
        {
            // The UTF-8 bytes of U+FFFD.
            clean += "\xEF\xBF\xBD";
            ++i;
        }
    }

    return juce::String::fromUTF8 (clean.data(), (int) clean.size());
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads four hex digits at text[i]; -1 when they are not there.
int readHex4 (const std::string& text, size_t i)
{
    // All four digits must lie inside the text.
    if (i + 4 > text.size())
        return -1;

    int value = 0;

    for (size_t k = 0; k < 4; ++k)
    {
        const auto digit = hexValue (text[i + k]);

        if (digit < 0)
            return -1;

        // Example: "00e9" builds up to 0xE9, which is 233.
        value = value * 16 + digit;
    }

    return value;
}

// Decodes the \uXXXX escape (or surrogate pair) whose 'u' is at text[i]. Returns the number of
// characters consumed after the backslash, or 0 when the escape is not a valid one.
size_t decodeUnicodeEscape (const std::string& text, size_t i, std::string& out)
{
    const auto first = readHex4 (text, i + 1);

    if (first <= 0 || (first >= 0xDC00 && first <= 0xDFFF))
        return 0;

    // This is not a high surrogate, so it stands alone; 5 covers the 'u' and its four digits.
    if (first < 0xD800 || first > 0xDBFF)
    {
        appendUtf8 (out, (juce::juce_wchar) first);
        return 5;
    }

    // A high surrogate must be followed at once by a backslash, a 'u' and a low surrogate.
    if (i + 6 < text.size() && text[i + 5] == '\\' && text[i + 6] == 'u')
    {
        const auto second = readHex4 (text, i + 7);

        if (second >= 0xDC00 && second <= 0xDFFF)
        {
            appendUtf8 (out, (juce::juce_wchar) (0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00)));
            return 11;
        }
    }

    return 0;
}

// Copies the string value up to the first unescaped quote or the end of the body. Escapes other
// than n, t, r and u keep their character, so \" gives a quote and \b gives 'b'. The result is raw
// bytes that the caller still cleans.
std::string readContentValue (const std::string& body, size_t start)
{
    std::string text;

    for (size_t i = start; i < body.size(); ++i)
    {
        const auto c = body[i];

        if (c == '"')
            break;

        if (c != '\\')
        {
            text += c;
            continue;
        }

        // A backslash as the last byte ends the value.
        if (++i >= body.size())
            break;

        switch (const auto escaped = body[i])
        {
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            case 'u':
            {
                // The loop's own ++i adds one more, so subtracting one leaves i past the whole
                // escape. A bad escape keeps a literal 'u', and the characters after it are copied
                // as plain text.
                if (const auto consumed = decodeUnicodeEscape (body, i, text))
                    i += consumed - 1;
                else
                    text += 'u';
                break;
            }
            default: text += escaped; break;
        }
    }

    return text;
}
} // namespace

//==============================================================================
juce::String jsonEscape (const juce::String& text)
{
    juce::String escaped;
    escaped.preallocateBytes (text.getNumBytesAsUTF8() + 16);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        switch (c)
        {
            case '\\': escaped << "\\\\"; break;
            case '"':  escaped << "\\\""; break;
            case '\n': escaped << "\\n"; break;
            case '\r': escaped << "\\r"; break;
            case '\t': escaped << "\\t"; break;
            default:
                if (c < 0x20)
                    escaped << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                else
                    escaped += c;
                break;
        }
    }

    return escaped;
}

//==============================================================================
juce::String MixStateDocument::read() const
{
    // Calls to read take turns here, since update and current act on the shared buffers together.
    const std::lock_guard<std::mutex> lock (readerLock);
    buffers.update();

    // With no state yet, the empty result makes buildRequestBody leave out the mix-state section.
    if (! buffers.hasValue())
        return {};

    Text text;
    text.length = writeMixStateDocument (buffers.current(), text.chars.data(), text.capacity);
    return juce::String::fromUTF8 (text.chars.data(), (int) text.length);
}

//==============================================================================
ApiClient::ApiClient (juce::String baseUrl)
    : serverUrl (std::move (baseUrl))
{
}

// Jobs still waiting in the queue are removed without running, so their callbacks never fire.
ApiClient::~ApiClient()
{
    // Running jobs get the exit signal, which cancels their HTTP exchange, so this returns quickly
    // and the pool never has to kill its thread.
    pool.removeAllJobs (true, 2000);
}

juce::String ApiClient::buildRequestBody (const juce::String& systemPrompt, const std::vector<ChatMessage>& history) const
{
    auto systemContent = systemPrompt;
    const auto mixState = mixStateJson.read();

    if (mixState.isNotEmpty())
        systemContent << "\n\n[CURRENT MIX STATE]\n" << mixState;

    juce::String body;
    // The body is {"max_tokens":N,"messages":[system, then history in order]}; any role other than
    // user is sent as "assistant".
    body << "{" << "\"max_tokens\":" << maxTokens << "," << "\"messages\":["
         << "{\"role\":\"system\",\"content\":\"" << jsonEscape (systemContent) << "\"}";

    for (const auto& message : history)
    {
        body << ",{\"role\":\"" << (message.role == ChatMessage::Role::user ? "user" : "assistant")
             << "\",\"content\":\"" << jsonEscape (message.content) << "\"}";
    }

    body << "]}";
    return body;
}

juce::String ApiClient::requestHeaders() const
{
    juce::String headers ("content-type: application/json");

    // Headers are joined with CRLF, the separators that withoutCredentials later splits on.
    if (bearerToken.isNotEmpty())
        headers << "\r\nAuthorization: Bearer " << bearerToken;

    return headers;
}

void ApiClient::sendChat (const juce::String& systemPrompt, const std::vector<ChatMessage>& history, Callback callback)
{
    auto body = buildRequestBody (systemPrompt, history);
    // The body, and with it the mix state, is built on the caller's thread at call time; the pool
    // deletes the job once it finishes.
    pool.addJob (new ApiRequestJob (juce::URL (serverUrl + "/api/chat"), requestHeaders(), std::move (body), std::move (callback)), true);
}

ApiClient::Result ApiClient::readReply (int statusCode, const std::string& body)
{
    Result result;

    if (statusCode != 200)
    {
        // The cleaned body is cut to its first 300 characters.
        result.error = "API returned status " + juce::String (statusCode) + ": " + fromUntrustedUtf8 (body).substring (0, 300);
        return result;
    }

    // "content" is searched for first, anywhere in the body, so it wins when both keys are
    // present.
    if (const auto found = body.find (contentKey); found != std::string::npos)
    {
        result.text = fromUntrustedUtf8 (readContentValue (body, found + std::strlen (contentKey)));
        result.success = true;
        return result;
    }

    if (const auto found = body.find (errorKey); found != std::string::npos)
    {
        const auto start = found + std::strlen (errorKey);
        // The message ends at the next quote with no escape handling; when there is no closing
        // quote, the rest of the body is used.
        const auto end = body.find ('"', start);
        result.error = fromUntrustedUtf8 (body.substr (start, end == std::string::npos ? std::string::npos : end - start));

        // An empty message would leave the user with a bare "Error: ".
        if (result.error.isEmpty())
            result.error = "The server reported an error without a message.";

        return result;
    }

    result.error = "Could not parse proxy response.";
    return result;
}

//==============================================================================
ApiRequestJob::ApiRequestJob (juce::URL urlToUse, juce::String headersToUse, juce::String bodyToUse, ApiClient::Callback callbackToUse)
    : juce::ThreadPoolJob ("TavrelApiRequest"),
      url (std::move (urlToUse)),
      headers (std::move (headersToUse)),
      body (std::move (bodyToUse)),
      callback (std::move (callbackToUse))
{
    // The job listens to itself so that the pool's exit signal reaches exitSignalSent; the
    // destructor undoes this.
    addListener (this);
}

ApiRequestJob::~ApiRequestJob()
{
    removeListener (this);
}

juce::ThreadPoolJob::JobStatus ApiRequestJob::runJob()
{
    ApiClient::Result result;

    try
    {
        result = exchange();
    }
    catch (const std::exception& e)
    {
        // A thrown std::exception replaces any partial result, so the callback still gets exactly
        // one outcome.
        result = {};
        result.error = "Exception: " + juce::String (e.what());
    }

    // The callback and result are copied into the lambda, so it can run on the message thread
    // after the job has been deleted.
    juce::MessageManager::callAsync ([callbackCopy = callback, result] { callbackCopy (result); });
    return jobHasFinished;
}

void ApiRequestJob::exitSignalSent()
{
    // The flag and the registered stream are read and written under the same lock that
    // CancellableStream takes.
    const std::lock_guard<std::mutex> lock (streamLock);
    cancelled = true;

    if (activeStream != nullptr)
        activeStream->cancel();
}

namespace
{
bool isRedirect (int statusCode) noexcept
{
    return statusCode == 301 || statusCode == 302 || statusCode == 303 || statusCode == 307 || statusCode == 308;
}

/** Scheme, host and port of a URL ("http://127.0.0.1:8787"). */
juce::String originOf (const juce::String& url)
{
    const auto afterScheme = url.indexOf ("://");

    if (afterScheme < 0)
        return {};

    const auto pathStart = url.indexOfChar (afterScheme + 3, '/');
    return (pathStart < 0 ? url : url.substring (0, pathStart)).toLowerCase();
}

/** Where a Location header points, resolved against the URL that answered with it. */
juce::String resolveLocation (const juce::String& current, const juce::String& location)
{
    if (location.startsWithIgnoreCase ("http://") || location.startsWithIgnoreCase ("https://"))
        return location;

    // A scheme-relative location keeps the current scheme, for example "https:" + "//other/x".
    if (location.startsWith ("//"))
        return current.upToFirstOccurrenceOf ("//", false, false) + location;

    // originOf gives only the length here, so the origin keeps the case it has in current.
    const auto origin = current.substring (0, originOf (current).length());

    if (location.startsWith ("/"))
        return origin + location;

    const auto path = current.substring (origin.length()).upToFirstOccurrenceOf ("?", false, false);
    return origin + path.upToLastOccurrenceOf ("/", true, false) + location;
}

/** The request headers without the credentials, for a hop to another origin. */
juce::String withoutCredentials (const juce::String& headers)
{
    // Empty lines are dropped, and any line starting with "authorization:" after leading spaces is
    // removed.
    juce::StringArray lines;
    lines.addLines (headers);
    juce::StringArray kept;

    for (const auto& line : lines)
        if (line.isNotEmpty() && ! line.trimStart().startsWithIgnoreCase ("authorization:"))
            kept.add (line);

    return kept.joinIntoString ("\r\n");
}

/** Makes the stream reachable from the cancel path for as long as it exists, and unreachable
    again however the exchange leaves (a return or an exception). */
class CancellableStream
{
public:
    // In exchange this object is declared after the stream, so its destructor clears the slot
    // before the stream is destroyed.
    CancellableStream (std::mutex& lockToUse, juce::WebInputStream*& slotToUse, juce::WebInputStream& stream)
        : lock (lockToUse), slot (slotToUse)
    {
        const std::lock_guard<std::mutex> guard (lock);
        slot = &stream;
    }

    ~CancellableStream()
    {
        const std::lock_guard<std::mutex> guard (lock);
        slot = nullptr;
    }

private:
    std::mutex& lock;
    juce::WebInputStream*& slot;

    JUCE_DECLARE_NON_COPYABLE (CancellableStream)
};
} // namespace

// The flag is written from the pool's signalling thread, so it is read under the same lock.
bool ApiRequestJob::wasCancelled()
{
    const std::lock_guard<std::mutex> lock (streamLock);
    return cancelled;
}

ApiClient::Result ApiRequestJob::exchange()
{
    // Redirects are followed here rather than by the HTTP layer, which would turn the POST into a
    // GET without the question after a 301, 302 or 303. Credentials go only to the first origin.
    const auto firstOrigin = originOf (url.toString (true));
    auto target = url.toString (true);

    for (int hop = 0;; ++hop)
    {
        // Credentials follow only hops whose origin matches the first URL; a redirect back to that
        // origin gets them again.
        const auto sameOrigin = originOf (target) == firstOrigin;
        // The POST data is rebuilt from the body's UTF-8 bytes on every hop, so each redirect
        // target receives the question as a POST.
        const auto postUrl = juce::URL (target).withPOSTData (juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8()));
        juce::WebInputStream stream (postUrl, true);
        stream.withExtraHeaders (sameOrigin ? headers : withoutCredentials (headers)).withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (0);

        // Registered first, then checked: a cancel that came before is seen here, one that comes
        // after finds the stream and cancels it.
        const CancellableStream registration (streamLock, activeStream, stream);

        if (wasCancelled())
            return { false, {}, "Request cancelled." };

        // connect blocks; a cancel from another thread goes to this stream through the
        // registration.
        const auto connected = stream.connect (nullptr);
        const auto statusCode = stream.getStatusCode();

        if (wasCancelled())
            return { false, {}, "Request cancelled." };

        // The message names the first URL even when a redirect target failed.
        if (! connected || stream.isError())
            return { false, {}, "Network error: could not connect to " + url.toString (false) };

        // A redirect without a Location header falls through, its body is read, and readReply
        // reports the status as an error.
        if (isRedirect (statusCode))
        {
            const auto location = stream.getResponseHeaders().getValue ("Location", {}).trim();

            if (location.isNotEmpty())
            {
                // hop counts the redirects already followed, so the sixth redirect response ends
                // the exchange here.
                if (hop >= maxRedirects)
                    return { false, {}, "Too many redirects: the server redirected the question more than " + juce::String (maxRedirects) + " times." };

                target = resolveLocation (target, location);
                continue;
            }
        }

        std::string reply;
        char chunk[16384];

        for (;;)
        {
            const auto bytesRead = stream.read (chunk, (int) sizeof (chunk));

            if (bytesRead <= 0)
                break;

            // The check comes before appending, so the reply never grows past maxReplyBytes; the
            // MB figure in the message is rounded down.
            if (reply.size() + (size_t) bytesRead > ApiClient::maxReplyBytes)
                return { false, {}, "Reply too large: the server sent more than " + juce::String ((int) (ApiClient::maxReplyBytes / (1024 * 1024))) + " MB." };

            reply.append (chunk, (size_t) bytesRead);
        }

        // A cancel that arrives while the reply is being read is reported as a cancellation, and
        // the partial bytes are not parsed.
        if (wasCancelled())
            return { false, {}, "Request cancelled." };

        return ApiClient::readReply (statusCode, reply);
    }
}
