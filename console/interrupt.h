// console/interrupt.h: Ctrl+C while the interactive console evaluates.
//
// Once the console's read-eval-print loop reads its first line from a terminal, SIGINT no
// longer ends the process: it notes an interrupt, which the evaluation under way takes after
// its step and ends as `halt` ends it ("(halted)", back at the prompt, nothing lost). At the
// prompt Ctrl+C is a key (the line "q"); a SIGINT sent there counts as that key. A script run
// without the loop keeps the silent exit. A second SIGINT that comes before the evaluation took
// the first (a native that does not return) ends the console as "q" does, saving its settings:
// the handler writes the bytes that the line editor keeps after each line.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zyl::console_interrupt {

// Arms the handler when the console's loop is on the call stack and standard input is a
// terminal; nothing once armed. Call it outside raw mode.
void arm();

// Takes a SIGINT noted while the line editor waited: true when there was one.
bool take_at_prompt();

// Whether the handler is armed.
bool armed();

// Holds SIGINT back for the scope, while the console's own code runs between lines: one that
// comes waits, and an interrupt noted before stays for the evaluation to come.
class held {
public:
    held();
    ~held();
    held(const held&) = delete;
    held& operator=(const held&) = delete;

private:
    sigset_t old_;
    bool waiting_;
};

// Keeps the [n] bytes of [bytes] as the settings file at [path], which a second SIGINT writes.
// Called inside a `held` scope.
void keep_settings(const std::string& path, const uint8_t* bytes, size_t n);

} // namespace zyl::console_interrupt
