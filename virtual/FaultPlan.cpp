/*
 * Turns a text of fault rules into a list and then decides, request by request, which fault
 * strikes. parse cuts the text into lines and words, hands each rule line to parseRule and
 * installs the result only once the whole text is accepted. onRequest runs each request past the
 * rules, using matches to tell which ones it concerns, and keeps the counts inside the rules
 * themselves. Its answers therefore depend on the order of requests since the last parse, and a
 * rule that has fired stays spent until a new plan is parsed.
 */
#include "virtual/FaultPlan.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace vscan {

namespace {

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::istringstream stream{std::string(line)};
    std::string word;
    while (stream >> word) {
        out.push_back(word);
    }
    return out;
}

// Reads the whole text as an unsigned number, hexadecimal after 0x and decimal otherwise, so 010
// is ten. Signs, trailing characters and values beyond 32 bits give false. A bare 0x does too: the
// prefix is cut only when something follows it, and parsing then stops at the x. *value may have
// been written even when the result is false.
bool parseNumber(std::string_view text, uint32_t* value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// Splits "name#N" into name and N (N = 1 when absent).
bool splitCount(const std::string& word, std::string* name, uint32_t* nth) {
    const auto hash = word.find('#');
    *name = word.substr(0, hash);
    if (hash == std::string::npos) {
        *nth = 1;
        return true;
    }
    // A count of 0 is refused because matches are counted from 1. "bulk-in#" fails as well, since
    // nothing is left to parse after the mark.
    return parseNumber(std::string_view(word).substr(hash + 1), nth) && *nth >= 1;
}

}  // namespace

bool FaultPlan::parseRule(const std::vector<std::string>& w, Rule* rule, std::string* error) {
    static const std::pair<const char*, Target> kTargets[] = {
        {"control-out", Target::ControlOut},
        {"control-in", Target::ControlIn},
        {"bulk-out", Target::BulkOut},
        {"bulk-in", Target::BulkIn},
        {"interrupt-in", Target::InterruptIn},
        {"register-read", Target::RegisterRead},
        {"register-write", Target::RegisterWrite},
    };
    size_t at = 0;
    std::string name;
    uint32_t nth = 1;
    if (at >= w.size() || !splitCount(w[at], &name, &nth)) {
        *error = "expected a request kind";
        return false;
    }
    const auto found = std::find_if(std::begin(kTargets), std::end(kTargets),
                                    [&](const auto& entry) { return name == entry.first; });
    if (found == std::end(kTargets)) {
        *error = "unknown request kind '" + name + "'";
        return false;
    }
    rule->target = found->second;
    rule->nth = nth;
    ++at;
    const bool registerKind = rule->target == Target::RegisterRead || rule->target == Target::RegisterWrite;
    // A register is recognised by its leading digit, which no action word has, so it can be left
    // out. In "register-read 0x10#3 fail" the rule waits for the third read that touches 0x10.
    if (registerKind && at < w.size() && std::isdigit(static_cast<unsigned char>(w[at][0]))) {
        std::string number;
        uint32_t regNth = 1;
        uint32_t value = 0;
        if (!splitCount(w[at], &number, &regNth) || !parseNumber(number, &value) || value > 0x1FF) {
            *error = "bad register '" + w[at] + "'";
            return false;
        }
        rule->reg = static_cast<uint16_t>(value);
        // A count on the register replaces one on the request kind. Without it the earlier count
        // stands, so "register-read#2 0x10 fail" means the second match.
        if (w[at].find('#') != std::string::npos) {
            rule->nth = regNth;
        }
        ++at;
    }
    // None stays when no action word follows; parse accepts that for an unplug and rejects it for
    // other rules.
    rule->action = FaultAction::None;
    if (at < w.size()) {
        static const std::pair<const char*, FaultAction> kActions[] = {
            {"fail", FaultAction::Fail},   {"timeout", FaultAction::Timeout},
            {"stall", FaultAction::Stall}, {"bad-ack", FaultAction::BadAck},
            {"short", FaultAction::Short},
        };
        const auto action = std::find_if(std::begin(kActions), std::end(kActions),
                                         [&](const auto& entry) { return w[at] == entry.first; });
        if (action == std::end(kActions)) {
            *error = "unknown action '" + w[at] + "'";
            return false;
        }
        rule->action = action->second;
        ++at;
        const bool readKind = rule->target == Target::RegisterRead || rule->target == Target::ControlIn;
        if (rule->action == FaultAction::BadAck && !readKind) {
            *error = "bad-ack needs a register read";
            return false;
        }
    }
    if (at != w.size()) {
        *error = "unexpected '" + w[at] + "'";
        return false;
    }
    return true;
}

bool FaultPlan::parse(std::string_view text, std::string* error) {
    std::string ignored;
    std::string& why = error ? *error : ignored;
    clear();
    // Results gather in locals until the loop ends, so an early return cannot leave half a plan in
    // the members.
    std::vector<Rule> rules;
    bool stuck = false;
    bool neverReady = false;
    size_t lineNumber = 0;
    while (!text.empty()) {
        const auto newline = text.find_first_of("\n;");
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        ++lineNumber;
        std::vector<std::string> w = words(line);
        // Only a line whose first word begins with // is skipped. The split at ';' comes first, so
        // text after a semicolon in such a line is parsed as a line of its own, and it also
        // advances the number used in messages.
        if (w.empty() || w[0].rfind("//", 0) == 0) {
            continue;
        }
        auto fail = [&](const std::string& message) {
            why = "line " + std::to_string(lineNumber) + ": " + message;
            return false;
        };
        if (w.size() == 2 && w[0] == "motor" && w[1] == "stuck") {
            stuck = true;
            continue;
        }
        if (w.size() == 2 && w[0] == "data" && w[1] == "never-ready") {
            neverReady = true;
            continue;
        }
        Rule rule;
        std::string message;
        if (w[0] == "unplug") {
            if (w.size() < 3 || w[1] != "after") {
                return fail("expected 'unplug after <request>'");
            }
            // Dropping the two leading words leaves the same form as a plain rule, so parseRule
            // serves both.
            w.erase(w.begin(), w.begin() + 2);
            if (!parseRule(w, &rule, &message)) {
                return fail(message);
            }
            if (rule.action != FaultAction::None) {
                return fail("an unplug takes no action");
            }
        } else {
            if (!parseRule(w, &rule, &message)) {
                return fail(message);
            }
            if (rule.action == FaultAction::None) {
                return fail("missing action (fail, timeout, stall, bad-ack, short)");
            }
        }
        rules.push_back(rule);
    }
    rules_ = std::move(rules);
    motorStuck_ = stuck;
    dataNeverReady_ = neverReady;
    return true;
}

bool FaultPlan::matches(const Rule& rule, const RequestInfo& request) {
    switch (rule.target) {
        case Target::ControlOut:
            return request.kind == RequestKind::ControlOut;
        case Target::ControlIn:
            return request.kind == RequestKind::ControlIn;
        case Target::BulkOut:
            return request.kind == RequestKind::BulkOut;
        case Target::BulkIn:
            return request.kind == RequestKind::BulkIn;
        case Target::InterruptIn:
            return request.kind == RequestKind::InterruptIn;
        case Target::RegisterRead:
        case Target::RegisterWrite: {
            const bool kindMatches =
                rule.target == Target::RegisterRead ? request.registerRead : request.registerWrite;
            if (!kindMatches) {
                return false;
            }
            // Without a register the rule takes any request of its kind; with one, a request
            // carrying several registers matches if the number is anywhere in its list.
            return !rule.reg || std::find(request.registers.begin(), request.registers.end(), *rule.reg) !=
                                    request.registers.end();
        }
    }
    return false;
}

FaultAction FaultPlan::onRequest(const RequestInfo& request, bool* unplugAfter) {
    FaultAction result = FaultAction::None;
    *unplugAfter = false;
    for (Rule& rule : rules_) {
        if (rule.fired || !matches(rule, request)) {
            continue;
        }
        // With nth = 3 the first two matches stop here and the third passes.
        if (++rule.seen < rule.nth) {
            continue;
        }
        // Unplug rules fire independently of actions, but only one action can be returned per
        // request. A rule that comes due after another has claimed the request stays unfired and,
        // its count already reached, takes the next match: "bulk-in fail" followed by "bulk-in
        // timeout" fails the first bulk read and times out the second.
        if (rule.action == FaultAction::None) {
            rule.fired = true;
            *unplugAfter = true;
        } else if (result == FaultAction::None) {
            rule.fired = true;
            result = rule.action;
        }
    }
    return result;
}

}  // namespace vscan
