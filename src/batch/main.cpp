// tiffnorm-batch: converts many documents with tiffnorm, resumably, and reports on them.
#include "batch/run_batch.h"

int main(int argc, char** argv) { return RunBatch(argc, argv); }
