/*
 * Builds an index's records and posting lists from the events of a JSON reader, as a state machine
 * that walks from the top object into the records array and each record, or into the postings
 * object and each posting list, refusing any shape it does not expect there. Unknown top-level
 * keys and unknown record fields are passed over by counting nesting depth, so their values may
 * have any shape. Record fields are matched through a table of member pointers, and each event
 * writes only members of a type it fits. The first refusal's reason is kept, and IndexFileReader
 * turns the finished decoder into a SearchIndex.
 */
#pragma once
// index.json's meaning, apart from its syntax: IndexDecoder takes the events
// of a JSON reader (nlohmann's SAX interface) and builds the records and
// posting lists, refusing anything the index does not write. Any reader that
// produces these events can load an index; SearchIndex::load uses its own
// (IndexJSONReader).
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Index/IndexStorage.h"
#include "Index/RecordFields.h"
#include "Index/SearchIndex.h"

namespace bx {

class IndexDecoder : public nlohmann::json_sax<nlohmann::json> {
public:
    // The position in the file's nesting that each event is read against; done is reached only
    // when the top object closes.
    enum class State { start, top, records, record, postings, postingList, done };

    // One entry per element of "records": a null element becomes an empty optional, an object a
    // record built in place and filled field by field.
    std::vector<std::optional<MessageRecord>> records;
    // Token to ascending slots; a token given twice keeps only its last list, because the entry is
    // cleared when its array opens.
    indexstorage::ListMap postings;
    // Set by each integer under "version", so the last one wins.
    std::optional<int64_t> version;
    // Set when "records" opens as an array, or by resumeIn.
    bool haveRecords = false;
    // Set when "postings" opens as an object, or by resumeIn.
    bool havePostings = false;

    bool null() override {
        if (skipping()) return true;
        switch (state_) {
            case State::top: return topScalar(false);
            case State::records: records.emplace_back(); return true;
            case State::record:
                if (field_ < 0) return true;
                // Only optional-string members may be null; the reset still marks the field seen,
                // so a required field given as null counts as present.
                if (auto m = member<std::optional<std::string> MessageRecord::*>()) {
                    (current().*m).reset();
                    return mark();
                }
                return fail("is null");
            default: return fail("null where none belongs");
        }
    }
    bool boolean(bool v) override {
        if (skipping()) return true;
        if (state_ == State::top) return topScalar(false);
        if (state_ != State::record) return fail("a boolean where none belongs");
        if (field_ < 0) return true;
        if (auto m = member<bool MessageRecord::*>()) {
            current().*m = v;
            return mark();
        }
        return fail("is not a boolean");
    }
    bool number_integer(number_integer_t v) override { return integer(v, true); }
    // A double member takes the value directly, so values above INT64_MAX still fit there;
    // anywhere else such a value reaches integer() as not whole, e.g. 2^63 as a slot fails as "not
    // a whole number from 0".
    bool number_unsigned(number_unsigned_t v) override {
        if (!skipping() && state_ == State::record && field_ >= 0)
            if (auto m = member<double MessageRecord::*>()) {
                current().*m = static_cast<double>(v);
                return mark();
            }
        if (v > static_cast<uint64_t>(INT64_MAX)) return integer(0, false);
        return integer(static_cast<int64_t>(v), true);
    }
    bool number_float(number_float_t v, const string_t&) override {
        if (skipping()) return true;
        if (state_ == State::record && field_ >= 0)
            if (auto m = member<double MessageRecord::*>()) {
                current().*m = v;
                return mark();
            }
        // A whole number written with a fraction part still counts as one.
        if (std::isfinite(v) && std::trunc(v) == v && v >= -9.2e18 && v <= 9.2e18)
            return integer(static_cast<int64_t>(v), true);
        // 2.5, NaN or 1e19 arrive as not whole; the ±9.2e18 bound sits inside int64's range, so
        // the cast above cannot overflow.
        return integer(0, false);
    }
    bool string(string_t& v) override {
        if (skipping()) return true;
        if (state_ == State::top) return topScalar(false);
        if (state_ != State::record) return fail("a string where none belongs");
        if (field_ < 0) return true;
        // Member types are tried in turn; a field whose member is none of these fails with "is a
        // string".
        if (auto m = member<std::string MessageRecord::*>()) {
            current().*m = std::move(v);
        } else if (auto m = member<std::optional<std::string> MessageRecord::*>()) {
            current().*m = std::move(v);
        } else if (auto m = member<Date MessageRecord::*>()) {
            // A date text decodeDate refuses fails the whole load rather than leaving the field
            // unset.
            auto d = MessageRecord::decodeDate(v);
            if (!d) return fail("is not an ISO-8601 date with whole seconds");
            current().*m = *d;
        } else if (auto m = member<SenderTrust MessageRecord::*>()) {
            auto t = SenderTrust::fromRawValue(v);
            if (!t) return fail("is not a known verdict");
            current().*m = *t;
        } else {
            return fail("is a string");
        }
        return mark();
    }
    bool binary(binary_t&) override { return fail("binary data"); }

    bool start_object(std::size_t) override {
        // Inside a skipped value every nested open raises the depth and every close lowers it,
        // until the skipped value itself closes.
        if (skipping()) return enterSkip();
        switch (state_) {
            case State::start: state_ = State::top; return true;
            case State::top:
                if (topKey_ == TopKey::postings) {
                    havePostings = true;
                    state_ = State::postings;
                    return true;
                }
                if (topKey_ == TopKey::records) return fail("\"records\" is not an array");
                // A version that is an object or array marks the version bad instead of failing
                // the load; its contents are skipped.
                if (topKey_ == TopKey::version) versionBad_ = true;
                return enterSkip();
            case State::records:
                // Built where it stays: moving a finished record into the
                // list cost as much as reading its text.
                records.emplace_back(std::in_place);
                seen_ = 0;
                // With field_ at -1 the first key's lookup starts at the table's first field.
                field_ = -1;
                state_ = State::record;
                return true;
            case State::record:
                if (field_ < 0) return enterSkip();
                return fail("is an object");
            default: return fail("an object where none belongs");
        }
    }
    bool key(string_t& k) override {
        if (skipping()) return true;
        switch (state_) {
            case State::top:
                topKey_ = k == "version"    ? TopKey::version
                          : k == "records"  ? TopKey::records
                          : k == "postings" ? TopKey::postings
                                            : TopKey::other;
                return true;
            // The position after the previous field is passed as where to begin looking; a
            // negative result marks a key not in the table, whose value is then ignored.
            case State::record: field_ = recordfields::fieldIndex(k, field_ + 1); return true;
            // The token is held until its array opens.
            case State::postings: token_ = std::move(k); return true;
            default: return fail("a key where none belongs");
        }
    }
    bool end_object() override {
        if (skipping()) return leaveSkip();
        switch (state_) {
            case State::top: state_ = State::done; return true;
            case State::record:
                // Every required field must have been marked seen by a value, e.g. a record
                // lacking one of them fails here.
                if ((seen_ & recordfields::requiredMask()) != recordfields::requiredMask()) {
                    // Cleared so the message names the record but no field, e.g. "record 4 lacks a
                    // required field".
                    field_ = -1;
                    return fail("lacks a required field");
                }
                state_ = State::records;
                return true;
            case State::postings: state_ = State::top; return true;
            default: return fail("unbalanced object");
        }
    }
    bool start_array(std::size_t) override {
        if (skipping()) return enterSkip();
        switch (state_) {
            case State::top:
                if (topKey_ == TopKey::records) {
                    haveRecords = true;
                    state_ = State::records;
                    return true;
                }
                if (topKey_ == TopKey::postings) return fail("\"postings\" is not an object");
                if (topKey_ == TopKey::version) versionBad_ = true;
                return enterSkip();
            case State::record:
                if (field_ < 0) return enterSkip();
                return fail("is an array");
            case State::postings: {
                // A repeated token reuses its entry, which is then emptied.
                auto [it, inserted] = postings.try_emplace(std::move(token_));
                it->second.clear();
                target_ = &it->second;
                // Read into a scratch list, then copied at its exact size:
                // no growth slack is kept, and no block freed per doubling.
                scratch_.clear();
                state_ = State::postingList;
                return true;
            }
            default: return fail("an array where none belongs");
        }
    }
    bool end_array() override {
        if (skipping()) return leaveSkip();
        switch (state_) {
            case State::records: state_ = State::top; return true;
            case State::postingList:
                *target_ = scratch_;
                state_ = State::postings;
                return true;
            default: return fail("unbalanced array");
        }
    }
    // Every syntax error from the reader is reported by byte offset.
    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception&) override {
        return syntaxError(at);
    }

    // With posting() public, a reader can check this and hand slots to posting() itself, under the
    // same rules as number events.
    bool inPostingList() const { return state_ == State::postingList && !skipping(); }
    // Slots must be strictly ascending, or the file is not one we wrote.
    bool posting(uint64_t v) {
        // The largest slot accepted is UINT32_MAX - 1.
        if (v > UINT32_MAX - 1) return fail("a slot out of range");
        // Equal slots count as out of order: [2, 7, 7] fails at the second 7, [7, 2] at the 2.
        if (!scratch_.empty() && static_cast<uint32_t>(v) <= scratch_.last()) return fail("slots out of order");
        scratch_.append(static_cast<SearchIndex::Slot>(v));
        return true;
    }

    bool finished() const { return state_ == State::done; }
    // For a reader that starts inside the file, where a record (in the
    // records array) or a posting list (in the postings object) begins.
    void resumeIn(State s) {
        // Only the section resumed in is counted present, so a read that starts inside records
        // reports no postings.
        state_ = s;
        haveRecords = s == State::records;
        havePostings = s == State::postings;
    }
    // False when no version was read, when any version value was not an integer, or when it
    // differs from the current file version.
    bool versionIsCurrent() const { return !versionBad_ && version && *version == SearchIndex::fileVersion; }

    // Why the last event was refused, for the caller's log.
    const std::string& error() const { return error_; }
    bool syntaxError(size_t offset) {
        // Only the first error is kept, so a syntax error after a refusal does not replace its
        // reason.
        if (error_.empty()) error_ = "not valid JSON at byte " + std::to_string(offset);
        return false;
    }
    // Returns false so the reader stops; inside a record the reason is prefixed with the record's
    // index and, once a known field is keyed, its quoted name, as in record 2: "name" is a string.
    bool fail(const std::string& why) {
        if (!error_.empty()) return false;
        switch (state_) {
            case State::record:
                error_ = "record " + std::to_string(records.size() - 1);
                if (field_ >= 0) error_ += ": \"" + std::string(recordfields::fields[size_t(field_)].name) + "\"";
                error_ += " " + why;
                break;
            case State::postingList: error_ = "a posting list has " + why; break;
            default: error_ = why;
        }
        return false;
    }

private:
    enum class TopKey { version, records, postings, other };

    template <class M>
    M member() const {
        // get_if yields null when the table's member for this field has another type, which is how
        // callers try one type after another.
        const auto* m = std::get_if<M>(&recordfields::fields[static_cast<size_t>(field_)].member);
        return m ? *m : nullptr;
    }

    // Always the record being filled: in record state the last entry was emplaced in place and so
    // holds a value.
    MessageRecord& current() { return *records.back(); }
    bool skipping() const { return skipDepth_ > 0; }
    bool enterSkip() {
        ++skipDepth_;
        return true;
    }
    bool leaveSkip() {
        --skipDepth_;
        return true;
    }
    bool mark() {
        // Each field's table index is its bit in seen_.
        seen_ |= 1u << field_;
        return true;
    }
    // A scalar directly under the top object: only "version" is read.
    bool topScalar(bool isInteger, int64_t v = 0) {
        switch (topKey_) {
            case TopKey::version:
                if (isInteger)
                    version = v;
                else
                    versionBad_ = true;
                return true;
            case TopKey::other: return true;
            // A scalar where an array or object of the index must stand is an error, not skipped.
            case TopKey::records: return fail("\"records\" is not an array");
            case TopKey::postings: return fail("\"postings\" is not an object");
        }
        // Reached only for a value outside the four TopKey cases.
        return false;
    }
    // The shared path for every number event; ok is false when the number is not a whole value
    // within int64.
    bool integer(int64_t v, bool ok) {
        if (skipping()) return true;
        switch (state_) {
            case State::top: return topScalar(ok, v);
            case State::record:
                if (field_ < 0) return true;
                if (!ok) return fail("is not a whole number in range");
                if (auto m = member<int64_t MessageRecord::*>()) {
                    current().*m = v;
                } else if (auto m = member<double MessageRecord::*>()) {
                    // An integer given for a double member is widened to double.
                    current().*m = static_cast<double>(v);
                } else {
                    return fail("is a number");
                }
                return mark();
            case State::postingList:
                if (!ok || v < 0) return fail("a slot that is not a whole number from 0");
                return posting(static_cast<uint64_t>(v));
            default: return fail("a number where none belongs");
        }
    }

    State state_ = State::start;
    TopKey topKey_ = TopKey::other;
    bool versionBad_ = false;
    // Nesting depth inside a skipped value; zero when not skipping.
    int skipDepth_ = 0;
    // Bits of the fields set in the current record, checked against the required mask when it
    // closes.
    uint32_t seen_ = 0;
    // Table index of the current record field, or negative for a key not in the table.
    int field_ = -1;
    std::string token_;
    // Set when a posting list opens and written from scratch_ when it closes.
    indexstorage::PostingList* target_ = nullptr;
    indexstorage::PostingList scratch_;
    std::string error_;
};

// Turns what a decoder built into an index: a differently versioned file
// gives an empty one, an inconsistent file (nullptr, with the reason in
// `error`) none.
struct IndexFileReader {
    static std::unique_ptr<SearchIndex> fromDecoded(IndexDecoder& d, std::string* error = nullptr);
};

}  // namespace bx
