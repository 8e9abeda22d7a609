/*
 * The boundary between the program and an engine that lives in a module of
 * its own, loaded when a script first needs it (dlopen). Plain C on purpose:
 * the programs carry their own C++ runtime linked in, the engine's library
 * brings the system's, and the two must never exchange a C++ object, an
 * exception or an allocation. Everything crossing it is a pointer and a
 * length, a number or a plain struct, and each side frees only what it
 * allocated.
 *
 * Threads: `tarnwick_engine_create` and every later call on that engine
 * (load, call_global, destroy) come from one and the same thread, the
 * engine's own; only `tarnwick_engine_interrupt` may come from any thread.
 * The host's callbacks run on the engine's thread, inside a load or a call.
 */
#ifndef TARNWICK_ENGINE_SPIDERMONKEY_ENGINE_MODULE_H
#define TARNWICK_ENGINE_SPIDERMONKEY_ENGINE_MODULE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif
/* NOLINTBEGIN(readability-identifier-naming,modernize-use-using) */

/* Raised whenever anything below changes shape or meaning. */
#define TARNWICK_ENGINE_MODULE_ABI 5

/* UTF-8 text, not terminated. Texts the host hands over are valid UTF-8;
 * texts the engine hands back must be too (a lone surrogate as U+FFFD). */
typedef struct tarnwick_text {
  const char* data;
  size_t size;
} tarnwick_text;

/* What a native function gives back to the script. */
typedef enum tarnwick_value_kind {
  TARNWICK_VALUE_UNDEFINED = 0,
  TARNWICK_VALUE_BOOLEAN = 1,
  TARNWICK_VALUE_NUMBER = 2,
  TARNWICK_VALUE_TEXT = 3,
  TARNWICK_VALUE_NULL = 4,
  /* The engine throws a TypeError of its own whose message is `text`. */
  TARNWICK_VALUE_TYPE_ERROR = 5,
  /* The engine throws `text` as a string value. */
  TARNWICK_VALUE_THROWN = 6,
  /* The engine makes a regular expression of the source `text` (no flags),
   * as the realm's own RegExp constructor does whatever the script did to
   * the global `RegExp`, and tests the text of argument 0 with it; the
   * script gets the truth value, and the host's `regexp_tested` hears of it.
   * A source that does not compile throws the engine's SyntaxError to the
   * script. The engine may keep what it made of a source for later calls. */
  TARNWICK_VALUE_REGEXP = 7
} tarnwick_value_kind;

typedef struct tarnwick_value {
  int kind; /* a tarnwick_value_kind */
  int boolean;
  double number;
  tarnwick_text text; /* the host's memory, valid until its next callback */
} tarnwick_value;

/* One native function the engine defines before any script runs: a plain
 * writable, configurable global `name`, or, when `object` is not NULL, a
 * property `name` of the global plain object `object` (made once, also a
 * plain writable global; "console").
 * `length` from 0 on: the function takes exactly that many arguments: those
 * given beyond it are neither converted nor passed on, and each one missing is
 * passed as the text "undefined" (ToString of undefined); its `length`
 * property is `length`. TARNWICK_NATIVE_VARIADIC: every argument given is
 * converted and passed on, and its `length` property is 0. */
#define TARNWICK_NATIVE_VARIADIC (-1)
typedef struct tarnwick_native {
  const char* object;
  const char* name;
  int length;
  /* Non-zero: the native reads only arguments that are string primitives.
   * Those that are not are not converted (the host gets the empty text for
   * each), and the host's `call_typed` is called, told which are. */
  int typed;
} tarnwick_native;

/* What the host gives the engine. */
typedef struct tarnwick_host {
  void* data;
  /* Native `index` (into the table given to create) was called. Its
   * arguments as its `length` says (see tarnwick_native), each
   * converted by ToString in order, first to last, before the call (a
   * conversion that throws raises the script's own error and the host is not
   * called). Returns 0 with `*result` set; any other value is a
   * fault of the host, explained by `*fault`: the engine then stops the script at once,
   * uncatchably, and the load or call reports TARNWICK_STATUS_FAULT with
   * that text. Before converting, the engine asks `time_is_up`: once the
   * time is up, no native runs (the script is stopped as by the interrupt). */
  int (*call)(void* data, int index, const tarnwick_text* arguments, size_t count,
              tarnwick_value* result, tarnwick_text* fault);
  /* For a typed native (see tarnwick_native), in place of `call`; may be NULL
   * when there is none. As `call`, and `strings` has bit i set when argument
   * i (below 64) is a string primitive. */
  int (*call_typed)(void* data, int index, const tarnwick_text* arguments, size_t count,
                    uint64_t strings, tarnwick_value* result, tarnwick_text* fault);
  /* May be NULL when no native gives TARNWICK_VALUE_REGEXP. After native
   * `index` gave it and the test ran: `matched` is its truth value (1 or 0),
   * and the call's argument texts are still those it was given. Returns 0;
   * any other value is a fault, as for `call`. */
  int (*regexp_tested)(void* data, int index, int matched, tarnwick_text* fault);
  /* Non-zero once the script's time is up; asked by the interrupt callback
   * and before each native. */
  int (*time_is_up)(void* data);
  /* When not NULL: milliseconds since the Unix epoch, a whole number, that
   * `Date` reads as now (`new Date()`, `Date()`, `Date.now()`). NULL: the
   * system's clock. */
  double (*now)(void* data);
} tarnwick_host;

typedef struct tarnwick_engine_options {
  /* The most bytes the engine may hold at once; past it the load or call
   * ends with TARNWICK_STATUS_OUT_OF_MEMORY. */
  size_t memory_budget;
  /* The stack of the engine's thread, in bytes: deep recursion must end in
   * the engine's own RangeError ("too much recursion"), thrown to the
   * script, well before the end of it. */
  size_t stack_bytes;
} tarnwick_engine_options;

typedef enum tarnwick_status {
  TARNWICK_STATUS_OK = 0,
  /* The script threw a value nobody caught. */
  TARNWICK_STATUS_THROWN = 1,
  /* The source does not compile: a syntax error. */
  TARNWICK_STATUS_SYNTAX = 2,
  /* Stopped: tarnwick_engine_interrupt, or the time was up at a check. */
  TARNWICK_STATUS_INTERRUPTED = 3,
  /* The memory budget was reached. */
  TARNWICK_STATUS_OUT_OF_MEMORY = 4,
  /* The host's callback failed, or the engine failed in itself: `message`. */
  TARNWICK_STATUS_FAULT = 5,
  /* tarnwick_engine_load_compiled: the engine does not take the compiled
   * form given (nothing ran); the host compiles the source instead. */
  TARNWICK_STATUS_UNUSABLE = 6
} tarnwick_status;

/* The outcome of a call. Its texts are the engine's memory, valid until the
 * next call on the same engine. */
typedef struct tarnwick_outcome {
  int status; /* a tarnwick_status */
  /* THROWN: 1 when the value is an error object (Error.prototype on its
   * prototype chain): `name` and `message` as Error.prototype.toString reads
   * them (a missing name is "Error", a missing message ""), each converted by
   * ToString; `line` its `lineNumber` when that is a whole number from 1 on,
   * else 0. 0 for any other value: `message` is its ToString. When reading
   * those throws again, `message` is whatever text the engine can give.
   * An engine-made ReferenceError for an undefined name reads "'x' is not
   * defined". SYNTAX: `message` the engine's, `line` from 1. FAULT: `message`. */
  int is_error;
  tarnwick_text name;
  tarnwick_text message;
  long line;
  /* tarnwick_engine_call_global, status OK: a tarnwick_called. */
  int called;
  /* TARNWICK_CALLED_VALUE: the function's result converted by ToString. */
  tarnwick_text value;
} tarnwick_outcome;

/* What tarnwick_engine_call_global found. */
typedef enum tarnwick_called {
  /* The function was called; `value` is its result converted by ToString. */
  TARNWICK_CALLED_VALUE = 0,
  /* There is no global of that name. */
  TARNWICK_CALLED_MISSING = 1,
  /* The global is there but not callable (nothing is called). */
  TARNWICK_CALLED_NOT_CALLABLE = 2,
  /* `strings_only` was asked for and the result is not a string primitive
   * (it is not converted). */
  TARNWICK_CALLED_NOT_A_STRING = 3
} tarnwick_called;

typedef struct tarnwick_engine tarnwick_engine;

/* TARNWICK_ENGINE_MODULE_ABI as the module was built. */
int tarnwick_engine_module_abi(void);
/* The engine's short name ("spidermonkey") and its version as the engine
 * states it ("JavaScript-C102.15.1"). Static texts. */
const char* tarnwick_engine_name(void);
const char* tarnwick_engine_version(void);

/* A new engine whose global scope holds the standard built-ins and the
 * natives; NULL on failure, with `*failure` (status FAULT) saying why. The
 * engine's process-wide start happens at the first call, once, whatever the
 * thread. `host` and `natives` must outlive the engine. */
tarnwick_engine* tarnwick_engine_create(const tarnwick_host* host, const tarnwick_native* natives,
                                        size_t count, const tarnwick_engine_options* options,
                                        tarnwick_outcome* failure);
/* What the compiled forms this module makes depend on besides its own build:
 * the engine's version and its library as installed. A static text. */
const char* tarnwick_engine_compiled_identity(void);
/* Compiles `source` as a global script and runs it once. Returns the status. */
int tarnwick_engine_load(tarnwick_engine* engine, tarnwick_text source, tarnwick_outcome* outcome);
/* As tarnwick_engine_load; once the source compiled, `*compiled` is its
 * compiled form, whatever the run then does (the engine's memory, valid until
 * the next call on the engine; empty when it could not be made). */
int tarnwick_engine_load_keeping(tarnwick_engine* engine, tarnwick_text source,
                                 tarnwick_outcome* outcome, tarnwick_text* compiled);
/* Runs, once, the script whose compiled form `compiled` is: one that
 * tarnwick_engine_load_keeping of a module of this same build and identity
 * made, checked whole by the host (the engine trusts it). Returns
 * TARNWICK_STATUS_UNUSABLE when the engine does not take it. */
int tarnwick_engine_load_compiled(tarnwick_engine* engine, tarnwick_text compiled,
                                  tarnwick_outcome* outcome);
/* Calls the global function `function` (its name, without a NUL) with the
 * `count` texts `arguments` as strings, and converts its result with
 * ToString; with `strings_only` non-zero, only a string primitive is taken
 * (see `called`). */
int tarnwick_engine_call_global(tarnwick_engine* engine, tarnwick_text function,
                                const tarnwick_text* arguments, size_t count, int strings_only,
                                tarnwick_outcome* outcome);
/* From any thread: the running load or call stops soon (at the engine's
 * next interrupt check) with TARNWICK_STATUS_INTERRUPTED; a call made later
 * is not affected. */
void tarnwick_engine_interrupt(tarnwick_engine* engine);
/* From any thread, for an engine whose call was given up and may still be
 * running: from now on its C heap is refused what would take the engine
 * past what it holds now (its collected heap keeps its own limit until the
 * script's next check, where it stops). Returns what it holds now, in
 * bytes. Not while tarnwick_engine_destroy may run on the engine. */
size_t tarnwick_engine_hold_no_more(tarnwick_engine* engine);
/* Destroys the engine; the script's finalizers get no time. */
void tarnwick_engine_destroy(tarnwick_engine* engine);

/* NOLINTEND(readability-identifier-naming,modernize-use-using) */
#if defined(__cplusplus)
}
#endif

#endif /* TARNWICK_ENGINE_SPIDERMONKEY_ENGINE_MODULE_H */
