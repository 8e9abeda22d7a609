/*
 *  tarnwick's configuration of Duktape, put in place of the override marker
 *  of a copy of the shipped duk_config.h at build time (see CMakeLists.txt).
 *  Only declarations and #undef/#define lines belong here; the engine's
 *  built-in object set is pre-generated in duktape.c and must not be changed.
 *
 *  Fatal errors: the heap (heap.cpp) passes its own handler to duk_create_heap, so
 *  DUK_USE_FATAL_HANDLER (the handler for errors raised before any heap
 *  exists) keeps the engine's default, which aborts.
 *
 *  Engine errors unwind with setjmp/longjmp, never with C++ exceptions: the
 *  engine is compiled as C, and our native functions keep C++ exceptions away
 *  from its frames.
 */
#undef DUK_USE_CPP_EXCEPTIONS

/*
 *  The engine's API is internal to the lookup library: its shared form
 *  exports the library's own API and nothing of the engine.
 */
#if defined(__GNUC__) || defined(__clang__)
#undef DUK_EXTERNAL_DECL
#define DUK_EXTERNAL_DECL __attribute__((visibility("hidden"))) extern
#undef DUK_EXTERNAL
#define DUK_EXTERNAL __attribute__((visibility("hidden")))
#endif

/*
 *  The time and stack hooks, called from C: the stack check is the engine
 *  thread's (thread/bounds.h), the time check Duktape's own (hooks.h, both
 *  hooks of the heap defined in heap.cpp).
 */
#include "platform/engine/duktape/hooks.h"
#include "platform/engine/thread/bounds.h"

/*
 *  The time bound. Every 256 K bytecode instructions the executor asks
 *  whether the time is up; from then on it throws a RangeError at every
 *  instruction, so try/catch/finally in the script cannot keep it running.
 *  The instruction counter is the cost: a tight loop of 30 M iterations
 *  takes 350 ms instead of 270 ms (GCC 12 -O2, x86-64); the monotonic clock
 *  read per 256 K instructions is too rare to measure.
 */
#define DUK_USE_INTERRUPT_COUNTER
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) (tarnwick_duktape_time_is_up((udata)) != 0)

/*
 *  The time `Date` reads: the host's clock when it gave one, so that
 *  `new Date()` and the rest of what the host shows the script agree
 *  (hooks.h).
 */
#undef DUK_USE_DATE_GET_NOW
#define DUK_USE_DATE_GET_NOW(ctx) tarnwick_duktape_date_now((void*)(ctx))

/*
 *  Recursion limits. The engine runs on a stack of 128 MiB of its own (256
 *  MiB in sanitized builds; engine_thread.h, which has the measurements): a
 *  thread's, or, in the one-question program, one the main thread switches
 *  to; these limits are sized for it. Native stack measured per unit of each limit (x86-64, Debian,
 *  GCC 12 -O2 / clang 14 -O2 / GCC 12 -O1 with AddressSanitizer):
 *
 *  - compiler recursion (nested functions, the worst construct): 425 / 377 /
 *    794 bytes; at 100 000: 41 / 37 / 78 MiB. The shipped limit of 2 500
 *    (about 1 MiB) stops real scripts with one condition of some thousand
 *    `||` terms; a 49 000-term condition needs about 33 000 and then runs
 *    into the engine's hard limit of 65 535 temporaries per function.
 *  - native call recursion (a getter or toString calling itself through the
 *    engine): 1 010 / 850 / 5 900 bytes; at 10 000: 10 / 8 / 58 MiB.
 *  - the regular expression compiler and executor keep their limits of
 *    10 000 (1.7 to 2.4 MiB and 1.3 MiB there).
 *  - calls between script functions do not recurse natively; their limit
 *    only bounds the engine's heap, which has its own budget.
 *
 *  The worst nesting (a compile at the deepest native call, and a finalizer
 *  compiling once more inside it) stays under 100 MiB optimised and 220 MiB
 *  with AddressSanitizer. On the 8 MiB stack of a main thread these limits
 *  would overflow (about 20 000 compiler levels fit), and on the 512 KiB
 *  stack of a secondary macOS thread even the shipped ones would (about
 *  1 200 compiler levels or 500 native calls fit): hence the thread.
 *  DUK_USE_NATIVE_STACK_CHECK is a second line: where the engine asks (every
 *  native call; the JSON, CBOR, number conversion and regular expression
 *  recursions) it fails with a RangeError once less than 8 MiB of the
 *  thread's stack is left. The compiler does not ask.
 */
#undef DUK_USE_COMPILER_RECLIMIT
#define DUK_USE_COMPILER_RECLIMIT 100000
#undef DUK_USE_NATIVE_CALL_RECLIMIT
#define DUK_USE_NATIVE_CALL_RECLIMIT 10000
#undef DUK_USE_CALLSTACK_LIMIT
#define DUK_USE_CALLSTACK_LIMIT 100000
#undef DUK_USE_NATIVE_STACK_CHECK
#define DUK_USE_NATIVE_STACK_CHECK() tarnwick_stack_is_low()

/*
 *  Mathematics on Linux: the program does not link libm (see
 *  math.cpp): fmod and sqrt are computed exactly there, and the
 *  other functions come from libm on their first use.
 */
#if defined(__linux__)
#include "platform/engine/duktape/math.h"
#undef DUK_FMOD
#define DUK_FMOD tarnwick_fmod
#undef DUK_SQRT
#define DUK_SQRT tarnwick_sqrt
#undef DUK_ACOS
#define DUK_ACOS tarnwick_acos
#undef DUK_ASIN
#define DUK_ASIN tarnwick_asin
#undef DUK_ATAN
#define DUK_ATAN tarnwick_atan
#undef DUK_SIN
#define DUK_SIN tarnwick_sin
#undef DUK_COS
#define DUK_COS tarnwick_cos
#undef DUK_TAN
#define DUK_TAN tarnwick_tan
#undef DUK_EXP
#define DUK_EXP tarnwick_exp
#undef DUK_LOG
#define DUK_LOG tarnwick_log
#undef DUK_CBRT
#define DUK_CBRT tarnwick_cbrt
#undef DUK_LOG2
#define DUK_LOG2 tarnwick_log2
#undef DUK_LOG10
#define DUK_LOG10 tarnwick_log10
#undef DUK_ATAN2
#define DUK_ATAN2 tarnwick_atan2
#undef DUK_POW
#define DUK_POW tarnwick_pow
#endif
