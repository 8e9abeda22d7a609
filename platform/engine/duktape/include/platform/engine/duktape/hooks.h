/*
 * The C hooks that Duktape's configuration (duk_config_overrides.h) names:
 * its time check and what its `Date` reads as the time now. Both read the
 * Heap whose user data they are given (heap.cpp).
 */
#ifndef TARNWICK_ENGINE_DUKTAPE_HOOKS_H
#define TARNWICK_ENGINE_DUKTAPE_HOOKS_H

#if defined(__cplusplus)
extern "C" {
#endif
/* C names, as the engine's configuration spells them. */
/* NOLINTBEGIN(readability-identifier-naming) */
/* Non-zero once the deadline of the heap whose user data is `udata` (a
 * Heap) has passed; asked every 256 K bytecode instructions. */
int tarnwick_duktape_time_is_up(void* udata);
/* Milliseconds since the Unix epoch for the heap `ctx`, whole milliseconds:
 * the clock the Heap was given (Heap::setClock), so that a script's
 * `new Date()` sees the same instant as the rest of its world; without one,
 * the system's time. */
double tarnwick_duktape_date_now(void* ctx);
/* NOLINTEND(readability-identifier-naming) */
#if defined(__cplusplus)
}
#endif

#endif /* TARNWICK_ENGINE_DUKTAPE_HOOKS_H */
