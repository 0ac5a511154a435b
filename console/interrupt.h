// console/interrupt.h: Ctrl+C while the interactive console evaluates.
//
// Once the console's read-eval-print loop reads its first line from a terminal, SIGINT no
// longer ends the process: it notes an interrupt, which the evaluation under way takes after
// its step and ends as `halt` ends it ("(halted)", back at the prompt, nothing lost). At the
// prompt Ctrl+C is a key (the line "q"); a SIGINT sent there counts as that key. A script run
// without the loop keeps the silent exit. A second SIGINT that comes before the evaluation took
// the first (a native that runs long) ends the process as before.
#pragma once

namespace zyl::console_interrupt {

// Arms the handler when the console's loop is on the call stack and standard input is a
// terminal; nothing once armed. Call it outside raw mode.
void arm();

// Takes a SIGINT noted while the line editor waited: true when there was one.
bool take_at_prompt();

} // namespace zyl::console_interrupt
