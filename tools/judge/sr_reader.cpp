/*
 * Reads a sigrok session, which is a zip archive, into a Capture that keeps only the wanted
 * channels, as level changes. read_archive checks the version entry, takes sample rate, sample
 * width and probe names from the first [device] section of the metadata, then streams the sample
 * chunks in order. Each little-endian sample is assembled from unitsize bytes, and a wanted
 * channel's bit goes to its SignalRecorder only when the sample differs from the last. Format
 * faults throw CaptureError, and the libzip handles are held by unique_ptr deleters so a throw
 * releases them. read_sr_file and read_sr_bytes differ only in where the zip source comes from.
 */
#include "sr_reader.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

namespace veskar::judge {

namespace {

// zip_discard closes the archive without writing anything back; it is opened read-only.
struct ArchiveCloser {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t *entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// Format faults found while reading go through here, so their messages start alike.
[[noreturn]] void broken(const std::string &what) { throw CaptureError("not a readable sigrok session: " + what); }

// zip_name_locate gives -1 when no entry has the name; nullopt lets the caller treat a missing
// entry as optional (the old single chunk) or as fatal (version, metadata).
std::optional<zip_uint64_t> entry_index(zip_t *archive, const std::string &name)
{
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
    if (index < 0)
        return std::nullopt;
    return static_cast<zip_uint64_t>(index);
}

Entry open_entry(zip_t *archive, zip_uint64_t index, const std::string &name)
{
    Entry entry(zip_fopen_index(archive, index, 0));
    if (!entry)
        broken("cannot read its " + name + " entry (" + zip_strerror(archive) + ")");
    return entry;
}

// A small entry whole, up to `limit` bytes.
std::string read_small_entry(zip_t *archive, const std::string &name, std::uint64_t limit)
{
    const auto index = entry_index(archive, name);
    if (!index)
        broken("no " + name + " entry");
    Entry entry = open_entry(archive, *index, name);
    std::string text;
    char buffer[4096];
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
        if (n < 0)
            broken("its " + name + " entry is damaged");
        if (n == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
        // The limit is checked after each block, so reading stops at most 4096 bytes past it
        // instead of reading an oversized entry whole.
        if (text.size() > limit)
            broken("its " + name + " entry is larger than " + std::to_string(limit) + " bytes");
    }
}

// Strips spaces, tabs and carriage returns from both ends, so lines ending in \r\n parse like \n
// lines; an all-blank text gives an empty view.
std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The first [device N] section of the metadata ini, as key to value.
std::map<std::string, std::string> first_device(std::string_view ini)
{
    std::map<std::string, std::string> keys;
    bool in_device = false;
    bool seen_device = false;
    // Each pass removes one line and its newline from the front; a last line without a newline
    // takes the rest.
    while (!ini.empty()) {
        const auto newline = ini.find('\n');
        const std::string_view line = trim(ini.substr(0, newline));
        ini.remove_prefix(newline == std::string_view::npos ? ini.size() : newline + 1);
        // Any section header after the first device section ends the scan, so only the first
        // [device ...] counts; headers before it just reset in_device.
        if (line.starts_with("[")) {
            if (seen_device)
                break;
            in_device = line.starts_with("[device ");
            seen_device = in_device;
            continue;
        }
        const auto equals = line.find('=');
        // Keys outside a device section and lines without '=' are ignored; emplace keeps the first
        // value when a key repeats.
        if (in_device && equals != std::string_view::npos)
            keys.emplace(std::string(trim(line.substr(0, equals))), std::string(trim(line.substr(equals + 1))));
    }
    if (!seen_device)
        broken("its metadata has no [device] section");
    return keys;
}

// Accepts only an entire decimal number: "8" gives 8, while "", "8 ", "-1" and "0x8" give nothing.
std::optional<std::uint64_t> whole_number(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "1 MHz", "24 MHz", "500 kHz", "2.5 MHz", "200 Hz": samples per second.
double sample_rate(std::string_view text)
{
    double number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The unit is whatever follows the number, trimmed: "2.5 MHz" splits into 2.5 and "MHz",
    // giving 2.5e6.
    const std::string_view unit = trim(text.substr(static_cast<std::size_t>(end - text.data())));
    static const std::map<std::string_view, double> units{{"Hz", 1}, {"kHz", 1e3}, {"MHz", 1e6}, {"GHz", 1e9}};
    // !(number > 0) rejects NaN as well as zero and negatives.
    if (text.empty() || ec != std::errc{} || !units.contains(unit) || !(number > 0))
        broken("its sample rate \"" + std::string(text.substr(0, 24)) + "\" is not a rate");
    const double rate = number * units.at(unit);
    if (rate > 1e10)
        broken("its sample rate is above 10 GHz");
    return rate;
}

Capture read_archive(zip_t *archive, const std::vector<std::string> &wanted)
{
    // The version entry may hold at most 16 bytes, and only "2" after trimming is accepted.
    const std::string version = std::string(trim(read_small_entry(archive, "version", 16)));
    if (version != "2")
        broken("session version \"" + version.substr(0, 8) + "\"; this reads version 2 (sigrok 0.3 on)");
    const auto device = first_device(read_small_entry(archive, "metadata", max_metadata_bytes));
    // A missing key is a format fault, so callers of key() get a string only when the key exists.
    const auto key = [&](const std::string &name) -> const std::string & {
        const auto found = device.find(name);
        if (found == device.end())
            broken("its metadata has no " + name);
        return found->second;
    };

    Capture capture;
    capture.format = "sigrok session";
    const double rate = sample_rate(key("samplerate"));
    // The period is rounded to whole picoseconds: 1 MHz gives 1,000,000 ps and 3 MHz gives 333,333
    // ps; it is kept at least 1 ps.
    capture.sample_period = static_cast<Picoseconds>(std::llround(1e12 / rate));
    if (capture.sample_period == 0)
        capture.sample_period = 1;
    const auto unitsize = whole_number(key("unitsize"));
    // unitsize is bytes per sample; 1 to 8 fits one sample in the uint64_t built below.
    if (!unitsize || *unitsize < 1 || *unitsize > 8)
        broken("a sample size of \"" + key("unitsize").substr(0, 8) + "\" bytes");
    const auto probes = whole_number(key("total probes"));
    // Each probe is one bit of a sample, so a unitsize of 1 allows at most 8 probes.
    if (!probes || *probes > *unitsize * 8)
        broken("more channels than its samples have bits");

    // Channel N is bit N-1 of a sample.
    std::vector<std::pair<unsigned, SignalRecorder>> recorders;
    // A probe missing from the metadata is skipped but keeps its bit number; every named probe
    // goes into names, and a recorder is made only for a wanted name not yet taken, so a repeated
    // name records its lower-numbered probe.
    for (unsigned n = 1; n <= *probes; ++n) {
        const auto name = device.find("probe" + std::to_string(n));
        if (name == device.end())
            continue;
        capture.names.push_back(name->second);
        const bool asked = std::find(wanted.begin(), wanted.end(), name->second) != wanted.end();
        const bool taken = std::any_of(recorders.begin(), recorders.end(),
                                       [&](const auto &r) { return r.second.name() == name->second; });
        if (asked && !taken)
            recorders.emplace_back(n - 1, SignalRecorder(name->second));
    }

    // The chunks, in order: CAPTUREFILE-1, -2, ...; sigrok before 0.4 wrote
    // one entry named CAPTUREFILE.
    const std::string base = key("capturefile");
    std::vector<zip_uint64_t> chunks;
    // An old single entry comes first, then numbered chunks counted up from 1 until one is
    // missing, so a gap ends the list.
    if (const auto whole = entry_index(archive, base))
        chunks.push_back(*whole);
    for (unsigned n = 1;; ++n) {
        const auto chunk = entry_index(archive, base + "-" + std::to_string(n));
        if (!chunk)
            break;
        chunks.push_back(*chunk);
    }
    if (chunks.empty())
        broken("no samples (no " + base + "-1 entry)");

    std::uint64_t sample = 0;
    std::uint64_t last_value = 0;
    // pending gathers one sample's bytes, which may be split across reads and chunk boundaries.
    std::uint8_t pending[8];
    std::size_t pending_bytes = 0;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (const zip_uint64_t chunk : chunks) {
        Entry entry = open_entry(archive, chunk, base);
        for (;;) {
            const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
            if (n < 0)
                broken("a damaged chunk of samples");
            if (n == 0)
                break;
            for (zip_int64_t i = 0; i < n; ++i) {
                pending[pending_bytes++] = buffer[static_cast<std::size_t>(i)];
                if (pending_bytes < *unitsize)
                    continue;
                pending_bytes = 0;
                std::uint64_t value = 0;
                for (std::size_t b = 0; b < *unitsize; ++b)
                    value |= std::uint64_t{pending[b]} << (8 * b);
                // The count is checked before the sample is kept, so a session of exactly
                // max_samples samples still reads.
                if (sample >= max_samples)
                    throw CaptureError("the session holds more than " + std::to_string(max_samples) +
                                       " samples; capture a shorter time");
                // Most samples repeat the last one: only a change is news.
                if (sample == 0 || value != last_value) {
                    const Picoseconds t = sample * capture.sample_period;
                    for (auto &[bit, recorder] : recorders)
                        recorder.level(t, ((value >> bit) & 1) != 0);
                    last_value = value;
                }
                ++sample;
            }
        }
    }
    if (sample == 0)
        broken("no samples");
    // end is the time of the last sample, so a one-sample session has end 0.
    capture.end = (sample - 1) * capture.sample_period;
    // Signals are added in recorder order, which is probe order.
    for (auto &recorder : recorders)
        capture.signals.push_back(recorder.second.take());
    return capture;
}

// Without an archive nothing owns the source, so it is freed here before the throw; on success the
// archive holds it.
Archive open_source(zip_source_t *source)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw CaptureError("not a capture: not a sigrok session (" + why + ")");
    }
    zip_error_fini(&error);
    return Archive(archive);
}

} // namespace

// Zip local file headers begin with the bytes 'P', 'K', 3, 4; fewer than four bytes cannot match.
bool looks_like_zip(std::span<const std::uint8_t> head)
{
    return head.size() >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
}

Capture read_sr_file(const std::string &path, const std::vector<std::string> &wanted)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_file_create(path.c_str(), 0, -1, &error);
    // The error detail is dropped, and a failure is reported with the path alone.
    zip_error_fini(&error);
    if (!source)
        throw CaptureError("cannot open " + path);
    Archive archive = open_source(source);
    return read_archive(archive.get(), wanted);
}

Capture read_sr_bytes(std::span<const std::uint8_t> bytes, const std::vector<std::string> &wanted)
{
    zip_error_t error;
    zip_error_init(&error);
    // The flag 0 leaves the buffer with the caller, so libzip reads `bytes` in place; it is fully
    // read before read_archive returns.
    zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (!source)
        throw CaptureError("not a capture: not a sigrok session");
    Archive archive = open_source(source);
    return read_archive(archive.get(), wanted);
}

} // namespace veskar::judge
