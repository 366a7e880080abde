/*
 * Entry point: hands the whole process to run, which is not expected to return.
 */
#include "lib/run.h"

int main() { qv::app::run(); }
