/*
 * Writes the two JSON telemetry documents into caller buffers through TextWriter. The analysis
 * document walks a fixed table of key prefixes and decimal counts in step with the twelve values.
 * The mix-state document first renders the analysis into a stack buffer, then embeds it ahead of
 * the transport fields.
 */
#include "TelemetryDocuments.h"

#include "TextWriter.h"

size_t writeAnalysisDocument (const AnalysisValues& values, char* dest, size_t capacity) noexcept
{
    struct Entry
    {
        const char* prefix;
        int decimals;
    };

    // The entries follow the key order of AnalysisValues. The first prefix opens the object and
    // each later one starts with a comma, so the output needs no separator logic.
    static constexpr Entry entries[] = {
        { "{\"bass_energy\":", 1 },          { ",\"mid_energy\":", 1 },        { ",\"high_energy\":", 1 },      { ",\"sub_bass_energy\":", 1 },
        { ",\"phase_correlation\":", 3 },    { ",\"stereo_width\":", 3 },      { ",\"integrated_lufs\":", 1 },  { ",\"short_term_lufs\":", 1 },
        { ",\"true_peak_db\":", 1 },         { ",\"crest_factor\":", 1 },      { ",\"rms_level\":", 1 },        { ",\"sub_bass_correlation\":", 3 },
    };

    TextWriter writer (dest, capacity);

    // values.size() is 12, the same as the table's entry count, so each index stays inside
    // entries.
    for (size_t i = 0; i < values.size(); ++i)
    {
        writer.append (entries[i].prefix);
        writer.appendFixed ((double) values[i], entries[i].decimals);
    }

    writer.append ("}");
    return writer.length();
}

size_t writeMixStateDocument (const MixStateValues& values, char* dest, size_t capacity) noexcept
{
    TextWriter writer (dest, capacity);
    // The stack buffer is sized by the length bound, so building the document never allocates.
    char analysis[maxAnalysisDocumentLength];
    const auto analysisLength = writeAnalysisDocument (values.analysis, analysis, sizeof (analysis));

    writer.append ("{\"audio\": ");
    writer.append (analysis, analysisLength);
    writer.append (",\"bpm\": ");
    writer.appendFixed (values.bpm, 1);
    // The time signature is written as a quoted string, for example "4/4".
    writer.append (",\"time_sig\": \"");
    writer.appendInt (values.numerator);
    writer.append ("/");
    writer.appendInt (values.denominator);
    writer.append ("\",\"is_playing\": ");
    writer.append (values.isPlaying ? "true" : "false");
    writer.append ("}");
    return writer.length();
}
