#pragma once
// The CQL native protocol (version 4 message layouts) as it passes between a
// client and a server: the frame a decoder is handed, the package's
// settings, and its error values.
//
// Request decoders (request.h) turn a request frame into a pending state that
// waits for its response; response decoders (response.h) turn a response
// frame into a decoded value that the pending state folds in (fold.cc); a
// completed exchange yields a query event (event.h). The frame splitter,
// connection tracker and decompressor are not part of the package: each
// frame arrives whole, decompressed, with the message proper at the start of
// `body`.
//
// Malformed input never fails a caller: it is reported only through DEBUG
// lines and leaves no pending state or no decoded value.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/digest/flags.h"
#include "core/errors/error.h"

namespace rza::agents::proto::divoz {

using Time = std::chrono::system_clock::time_point;
// "No time was recorded".
inline constexpr Time kZeroTime{};

// The protocol opcode.
using opcodeType = uint8_t;

// One protocol frame as handed to a decoder.
struct divozFrame {
  Time ts{};                  // when the frame was received; kZeroTime: not recorded
  std::vector<uint8_t> body;  // the message body, decompressed
  uint32_t warnings = 0;      // warnings the server attached to the frame
  uint16_t stream = 0;        // pairs a response with its request
  uint8_t version = 0;        // the header's version byte
  uint8_t flags = 0;          // the header's flags byte
  opcodeType opcode = 0;
};

// What folding a response into a pending state tells the tracker.
using procResponseAction = uint8_t;

// The kind of a RESULT message.
using resultType = uint8_t;
inline constexpr resultType kResultVoid = 1;
inline constexpr resultType kResultRows = 2;
inline constexpr resultType kResultSetKeyspace = 3;
inline constexpr resultType kResultPrepared = 4;
inline constexpr resultType kResultSchemaChange = 5;

// Package settings; nothing in this program changes them.
// Query events carry the full query text.
extern bool CaptureQueryFulltext;
// Flags handed to the CQL digester, which adds its own dialect bit.
extern core::digest::SqlDigestFlags BaseDigestFlags;
// Threshold of the slow-query flag (100 ms).
extern std::chrono::nanoseconds SlowQueryDuration;

// Error values, made by Init. errCorruptFrame is for the frame splitter; no
// decoder returns it.
extern core::errors::Error errCorruptFrame;    // "corrupt frame"
extern core::errors::Error errInvalidPayload;  // "invalid payload"
// The readers' end-of-input error, "EOF" (also made by Init).
extern core::errors::Error errEOF;

}  // namespace rza::agents::proto::divoz
