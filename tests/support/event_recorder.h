// The reader's value events, recorded in memory, for tests that feed the
// reader a document and compare what it reported.
#ifndef JFLAT_TESTS_EVENT_RECORDER_H
#define JFLAT_TESTS_EVENT_RECORDER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "reader/reader.h"

namespace jflat_test {

// One handler call: the path with the index of every array on it (each
// name follows its container: "." after an object, "[index]" after an
// array), the value's type letter, its bytes and the node count.
struct Event {
    std::string path;
    char type;
    std::string value;
    std::size_t n;
    bool operator==(const Event& other) const {
        return path == other.path && type == other.type && value == other.value && n == other.n;
    }
};

void PrintTo(const Event& event, std::ostream* os);

// Bytes as printable ASCII, everything else (and backslash) as \xHH.
std::string visible(const std::string& bytes);

// The events of one reading. record is a ValueHandler (context: the
// EventRecorder) that appends each call to events, after checking what
// every handler may rely on: a value and names that are NUL-terminated at
// their lengths, containers on the path, and path ids that each stand for
// one name and, on a container, for one path down to it. It asks the reader
// to stop once it holds stop_after events.
struct EventRecorder {
    std::vector<Event> events;
    std::size_t stop_after = SIZE_MAX;
    std::map<std::uint64_t, std::string> name_of_path_id;
    std::map<std::uint64_t, std::string> path_of_path_id;
    static bool record(void* recorder, const jflat::PathNode* nodes, std::size_t n, const char* value,
                       std::size_t length);
};

struct Reading {
    int result;
    std::vector<Event> events;
    std::size_t consumed; // bytes of the document the reader took
};

// Reads document from memory, handed over chunk bytes per read (0: all at
// once), and records its events.
Reading read_events(const std::string& document, std::size_t chunk,
                    const jflat::Allocator& allocator = jflat::default_allocator());

} // namespace jflat_test

#endif
