// Leaving nothing behind when the run is ended by SIGINT, SIGTERM or
// SIGHUP: the temporary file being written is removed, then the signal
// ends the process as it would have without a handler.
#pragma once

// Installs the handlers. Until then the signals keep their default action.
void install_interrupt_handlers();

// Marks the temporary file a handler removes. hold_interrupts must be in
// force around creating the file and marking it, and around renaming or
// removing it and forgetting it, so a handler never sees a name that does
// not yet, or no longer, belong to this run's temporary file.
void hold_interrupts();
void release_interrupts();
// A name too long to keep whole is not marked: a cut one must never be
// removed.
void remember_temp_file(const char *name);
void forget_temp_file();
