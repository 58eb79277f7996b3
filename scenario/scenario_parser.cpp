#include "scenario_parser.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <set>
#include <vector>

#include "base/bounded_file.h"
#include "base/run_limits.h"
#include "dht11_options.h"
#include "printable_text.h"

namespace veskar::scenario {

namespace {

// A node and where to point at it: an empty value has no place of its own
// in yaml-cpp (it reports the next token's), so it borrows its key's.
struct Value {
    YAML::Node node;
    YAML::Mark mark;
};

// Reads one document, keeping the file name for every message.
class Reader {
public:
    explicit Reader(const std::string &file) : file_(file) {}

    Scenario scenario(const YAML::Node &root);

private:
    [[noreturn]] void fail(const YAML::Mark &mark, const std::string &message) const;
    Place place(const YAML::Mark &mark) const;

    // The entries of a mapping with every key a known, unrepeated scalar.
    std::map<std::string, Value> entries(const Value &map, std::string_view what,
                                         const std::set<std::string> &known) const;
    std::string scalar(const Value &value, std::string_view what) const;
    Picoseconds duration(const Value &value, std::string_view what) const;
    unsigned whole_number(const Value &value, std::string_view what, unsigned max) const;
    std::uint64_t whole_number64(const Value &value, std::string_view what, std::uint64_t max) const;

    BoardSettings board(const Value &value) const;
    void check_length(const Scenario &scenario, const YAML::Mark &mark) const;

    Step step(const Value &value);
    Delay delay(const Value &value) const;
    WaitSerial wait_serial(const Value &value) const;
    SetSensor set_sensor(const Value &value) const;
    ExpectPin expect_pin(const Value &value) const;
    ExpectWrap expect_wrap(const Value &value) const;

    const std::string &file_;
    YAML::Mark document_start_ = YAML::Mark::null_mark();
};

std::string join(const std::set<std::string> &names)
{
    std::string text;
    for (const auto &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

const char *type_name(const YAML::Node &node)
{
    switch (node.Type()) {
    case YAML::NodeType::Null: return "nothing";
    case YAML::NodeType::Scalar: return "a scalar";
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Map: return "a mapping";
    case YAML::NodeType::Undefined: break;
    }
    return "nothing";
}

} // namespace

ScenarioError::ScenarioError(std::string_view message) : std::runtime_error(sensor::printable(message)) {}

std::string to_string(const Place &place)
{
    return place.file + ":" + std::to_string(place.line) + ":" + std::to_string(place.column);
}

Place place_in(const std::string &file, const YAML::Mark &mark)
{
    if (mark.is_null())
        return {file, 1, 1};
    return {file, mark.line + 1, mark.column + 1};
}

Place Reader::place(const YAML::Mark &mark) const
{
    // A node yaml-cpp made up (an empty value) has no mark of its own.
    return place_in(file_, mark.is_null() ? document_start_ : mark);
}

void Reader::fail(const YAML::Mark &mark, const std::string &message) const
{
    throw ScenarioError(to_string(place(mark)) + ": " + message);
}

std::map<std::string, Value> Reader::entries(const Value &map, std::string_view what,
                                             const std::set<std::string> &known) const
{
    if (!map.node.IsMap())
        fail(map.mark, std::string(what) + " wants a mapping with " + join(known) + ", not " + type_name(map.node));
    std::map<std::string, Value> found;
    for (const auto &entry : map.node) {
        const YAML::Node &key = entry.first;
        if (!key.IsScalar())
            fail(key.Mark(), std::string(what) + " has a key that is " + type_name(key) + "; use " + join(known));
        const std::string name = key.Scalar();
        if (!known.contains(name))
            fail(key.Mark(), "unknown key \"" + name + "\" in " + std::string(what) + "; use " + join(known));
        if (found.contains(name))
            fail(key.Mark(), "\"" + name + "\" appears twice in " + std::string(what));
        const YAML::Node &node = entry.second;
        found.emplace(name, Value{node, node.IsNull() ? key.Mark() : node.Mark()});
    }
    return found;
}

std::string Reader::scalar(const Value &value, std::string_view what) const
{
    if (!value.node.IsScalar())
        fail(value.mark, std::string(what) + " wants a value, not " + type_name(value.node));
    return value.node.Scalar();
}

Picoseconds Reader::duration(const Value &value, std::string_view what) const
{
    std::string error;
    const auto length = parse_duration(scalar(value, what), what, error);
    if (!length)
        fail(value.mark, error);
    return *length;
}

std::uint64_t Reader::whole_number64(const Value &value, std::string_view what, std::uint64_t max) const
{
    const std::string text = scalar(value, what);
    const bool digits = !text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoull(text) > max)
        fail(value.mark, std::string(what) + " is \"" + text + "\", not a whole number from 0 to " + std::to_string(max));
    return std::stoull(text);
}

unsigned Reader::whole_number(const Value &value, std::string_view what, unsigned max) const
{
    const std::string text = scalar(value, what);
    const bool digits = !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoul(text) > max)
        fail(value.mark, std::string(what) + " is \"" + text + "\", not a whole number from 0 to " + std::to_string(max));
    return static_cast<unsigned>(std::stoul(text));
}

Scenario Reader::scenario(const YAML::Node &root)
{
    document_start_ = root.Mark();
    const Value document{root, root.Mark()};
    if (!root.IsMap())
        fail(root.Mark(), std::string("a scenario is a mapping with name and steps, not ") + type_name(root));
    const auto top = entries(document, "the scenario", {"name", "board", "steps"});
    if (!top.contains("name"))
        fail(root.Mark(), "the scenario has no name");
    if (!top.contains("steps"))
        fail(root.Mark(), "the scenario has no steps");

    Scenario result;
    result.name = scalar(top.at("name"), "name");
    if (top.contains("board"))
        result.board = board(top.at("board"));
    const Value &steps = top.at("steps");
    if (!steps.node.IsSequence())
        fail(steps.mark, std::string("steps wants a list, not ") + type_name(steps.node));
    // A scenario with no steps would pass having checked nothing.
    if (steps.node.size() == 0)
        fail(steps.mark, "steps is an empty list: a scenario needs at least one step");
    for (const auto &node : steps.node)
        result.steps.push_back(step({node, node.Mark()}));
    check_length(result, steps.mark);
    return result;
}

BoardSettings Reader::board(const Value &value) const
{
    const auto found = entries(value, "board", {"sensor-settle", "timer-start"});
    BoardSettings settings;
    if (found.contains("sensor-settle")) {
        const Value &settle = found.at("sensor-settle");
        settings.sensor_settle = duration(settle, "sensor-settle");
        if (*settings.sensor_settle > milliseconds(sensor_settle_max_ms))
            fail(settle.mark, "sensor-settle goes up to " + std::to_string(sensor_settle_max_ms / 1000) + " s");
    }
    if (found.contains("timer-start"))
        settings.timer_start_us = whole_number64(found.at("timer-start"), "timer-start", timer_start_max_us);
    return settings;
}

// Every run ends by run_time_max: a scenario that could need longer (its
// delays and timeouts added up) could never be judged, so it is refused.
void Reader::check_length(const Scenario &scenario, const YAML::Mark &mark) const
{
    Picoseconds longest = 0;
    for (const Step &step : scenario.steps) {
        if (const auto *delay = std::get_if<Delay>(&step.action))
            longest += delay->length;
        else if (const auto *wait = std::get_if<WaitSerial>(&step.action))
            longest += wait->timeout;
        else if (const auto *wrap = std::get_if<ExpectWrap>(&step.action))
            longest += wrap->timeout;
        if (longest > run_time_max)
            fail(mark, "the steps' delays and timeouts add up to more than a run may last (" +
                           std::to_string(run_time_max_seconds) + " s)");
    }
}

Step Reader::step(const Value &value)
{
    static const std::set<std::string> kinds{"delay", "wait-serial", "set-sensor", "expect-pin",
                                             "expect-wrap-in-exchange"};
    const auto found = entries(value, "a step", kinds);
    if (found.size() != 1)
        fail(value.mark, "a step has exactly one of " + join(kinds) + ", this one has " + std::to_string(found.size()));
    const auto &[kind, argument] = *found.begin();
    Step result{Delay{}, place(value.mark)};
    if (kind == "delay")
        result.action = delay(argument);
    else if (kind == "wait-serial")
        result.action = wait_serial(argument);
    else if (kind == "set-sensor")
        result.action = set_sensor(argument);
    else if (kind == "expect-pin")
        result.action = expect_pin(argument);
    else
        result.action = expect_wrap(argument);
    return result;
}

Delay Reader::delay(const Value &value) const { return {duration(value, "delay")}; }

WaitSerial Reader::wait_serial(const Value &value) const
{
    WaitSerial wait;
    Value text = value;
    if (value.node.IsMap()) {
        const auto found = entries(value, "wait-serial", {"text", "timeout"});
        if (!found.contains("text"))
            fail(value.mark, "wait-serial has no text");
        text = found.at("text");
        if (found.contains("timeout")) {
            wait.timeout = duration(found.at("timeout"), "timeout");
            if (wait.timeout == 0)
                fail(found.at("timeout").mark, "a wait-serial timeout must be longer than 0");
        }
    }
    wait.text = scalar(text, "wait-serial's text");
    if (wait.text.empty())
        fail(text.mark, "wait-serial's text is empty");
    return wait;
}

SetSensor Reader::set_sensor(const Value &value) const
{
    const auto found = entries(value, "set-sensor", {"humidity", "temperature", "frame", "fault", "timing"});
    if (found.empty())
        fail(value.mark, "set-sensor changes nothing; give humidity, temperature, frame, fault or timing");
    if (found.contains("frame") && (found.contains("humidity") || found.contains("temperature")))
        fail(value.mark, "set-sensor takes a frame or humidity/temperature, not both");

    SetSensor set;
    std::string error;
    if (found.contains("humidity")) {
        const Value &humidity = found.at("humidity");
        if (!(set.change.humidity = sensor::parse_humidity(scalar(humidity, "humidity"), error)))
            fail(humidity.mark, error);
    }
    if (found.contains("temperature")) {
        const Value &temperature = found.at("temperature");
        if (!(set.change.temperature = sensor::parse_temperature(scalar(temperature, "temperature"), error)))
            fail(temperature.mark, error);
    }
    if (found.contains("frame")) {
        // A list of bytes, or the command language's comma-separated form.
        const Value &frame = found.at("frame");
        std::string text;
        if (frame.node.IsSequence()) {
            for (const auto &byte : frame.node) {
                const std::string item = scalar({byte, byte.Mark()}, "a frame byte");
                if (item.find(',') != std::string::npos)
                    fail(byte.Mark(), "a frame byte is \"" + item + "\", not a decimal number from 0 to 255");
                text += (text.empty() ? "" : ",") + item;
            }
        } else {
            text = scalar(frame, "frame");
        }
        if (!(set.change.frame = sensor::parse_frame(text, error, "frame")))
            fail(frame.mark, error);
    }
    if (found.contains("fault")) {
        const Value &fault = found.at("fault");
        if (!(set.change.fault = sensor::parse_fault(scalar(fault, "fault"), error, "fault")))
            fail(fault.mark, error);
    }
    if (found.contains("timing")) {
        const Value &timing = found.at("timing");
        if (!(set.change.timing = sensor::parse_timing(scalar(timing, "timing"), error, "timing")))
            fail(timing.mark, error);
    }
    return set;
}

ExpectPin Reader::expect_pin(const Value &value) const
{
    const auto found = entries(value, "expect-pin", {"pin", "value"});
    if (!found.contains("pin") || !found.contains("value"))
        fail(value.mark, "expect-pin needs both pin and value");
    return {whole_number(found.at("pin"), "pin", gpio_max), whole_number(found.at("value"), "value", 1) == 1};
}

ExpectWrap Reader::expect_wrap(const Value &value) const
{
    ExpectWrap wrap;
    if (value.node.IsNull())
        return wrap;
    const auto found = entries(value, "expect-wrap-in-exchange", {"timeout"});
    if (found.contains("timeout")) {
        wrap.timeout = duration(found.at("timeout"), "timeout");
        if (wrap.timeout == 0)
            fail(found.at("timeout").mark, "an expect-wrap-in-exchange timeout must be longer than 0");
    }
    return wrap;
}

namespace {

// Notes where each document starts and counts the nodes, stopping the
// parse at the first node over the bound: yaml-cpp's tree takes hundreds
// of bytes a node, so the tree is built only for a text that stays within.
class DocumentStarts final : public YAML::EventHandler {
public:
    explicit DocumentStarts(const std::string &file) : file_(file) {}

    std::vector<YAML::Mark> starts;

    void OnDocumentStart(const YAML::Mark &mark) override { starts.push_back(mark); }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark &mark, YAML::anchor_t) override { count(mark); }
    void OnAlias(const YAML::Mark &mark, YAML::anchor_t) override { count(mark); }
    void OnScalar(const YAML::Mark &mark, const std::string &, YAML::anchor_t, const std::string &) override
    {
        count(mark);
    }
    void OnSequenceStart(const YAML::Mark &mark, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        count(mark);
    }
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark &mark, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        count(mark);
    }
    void OnMapEnd() override {}

private:
    void count(const YAML::Mark &mark)
    {
        if (++nodes_ > scenario_nodes_max)
            throw ScenarioError(to_string(place_in(file_, mark)) + ": more than " + std::to_string(scenario_nodes_max) +
                                " YAML nodes; a scenario is far smaller");
    }

    const std::string &file_;
    std::size_t nodes_ = 0;
};

// Refuses a second document. Not with YAML::LoadAll: yaml-cpp 0.7 never
// gets past a stray ',' at the top level and LoadAll then collects empty
// documents until memory runs out. Looking at two documents at most is
// enough, and a "second" one that starts where the first did is that case.
// Refuses a document of more nodes than a scenario can need, too.
void check_single_document(const std::string &text, const std::string &file)
{
    std::istringstream in(text);
    YAML::Parser parser(in);
    DocumentStarts documents(file);
    while (documents.starts.size() < 2 && parser.HandleNextDocument(documents)) {
    }
    if (documents.starts.size() < 2)
        return;
    const YAML::Mark &first = documents.starts[0];
    const YAML::Mark &second = documents.starts[1];
    if (second.pos == first.pos)
        throw ScenarioError(to_string(place_in(file, second)) + ": this is not a YAML mapping (a stray ','?)");
    throw ScenarioError(to_string(place_in(file, second)) + ": a scenario file holds one YAML document, not more");
}

} // namespace

Scenario parse_scenario(std::string_view text, const std::string &file)
{
    const std::string document(text);
    YAML::Node root;
    try {
        check_single_document(document, file);
        root = YAML::Load(document);
    } catch (const YAML::Exception &e) {
        throw ScenarioError(to_string(place_in(file, e.mark)) + ": " + (e.msg.empty() ? "not valid YAML" : e.msg));
    }
    return Reader(file).scenario(root);
}

Scenario load_scenario(const std::string &path)
{
    const auto refuse = [&](const std::string &why) {
        return ScenarioError(path + ": cannot read the scenario file: " + why);
    };
    std::string why;
    const auto text = read_bounded_file(path, scenario_file_max, why);
    if (!text)
        throw refuse(why);
    return parse_scenario(*text, path);
}

} // namespace veskar::scenario
