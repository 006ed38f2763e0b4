// tiffnorm: normalises one scanned document into a TIFF for archiving.
#include "driver/run_job.h"

int main(int argc, char** argv) { return RunJob(argc, argv); }
