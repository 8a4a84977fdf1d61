// Includes PROBE_HEADER (a quoted path given on the command line) and nothing else.
#include PROBE_HEADER
