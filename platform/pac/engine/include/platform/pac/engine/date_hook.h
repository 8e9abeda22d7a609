/*
 * What the engine's Date reads as the time now: the engine's configuration
 * (duk_config_overrides.h) names this hook. It reads the clock an Engine was
 * given (Engine::setClock), so that a script's `new Date()` sees the same
 * instant as its date helpers; without one, the system's time.
 */
#ifndef TARNWICK_PAC_ENGINE_DATE_HOOK_H
#define TARNWICK_PAC_ENGINE_DATE_HOOK_H

#if defined(__cplusplus)
extern "C" {
#endif
/* NOLINTBEGIN(readability-identifier-naming) */
/* Milliseconds since the Unix epoch for the heap `ctx`, whole milliseconds. */
double tarnwick_pac_date_now(void* ctx);
/* NOLINTEND(readability-identifier-naming) */
#if defined(__cplusplus)
}
#endif

#endif /* TARNWICK_PAC_ENGINE_DATE_HOOK_H */
