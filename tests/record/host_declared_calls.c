/*
 * Calls of the weak setters with the parameter lists hosts give them. In C,
 * as a host makes them: C++ under UndefinedBehaviorSanitizer holds a call
 * through a pointer to the callee's own type.
 */
typedef int (*WithInt)(int);
typedef int (*WithNothing)(void);

int record_test_call_with_int(void *setter, int argument) { return ((WithInt)setter)(argument); }

int record_test_call_with_nothing(void *setter) { return ((WithNothing)setter)(); }
