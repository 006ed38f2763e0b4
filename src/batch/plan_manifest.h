// `tiffnorm-batch plan`: a manifest for every file of a folder tree.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Writes one manifest line to out for every regular file under inputFolder (recursively,
// sorted by path; hidden files and folders, and the result folder where it lies inside, are
// left out): the input path, the result path (the same place under resultFolder, its
// extension replaced by ".tif") and the settings. Refuses, with a message on err and nothing
// on out, settings that make no conversion, two inputs with one result, a path holding a tab
// or a line break, and a folder that cannot be read. Returns 0, or 2 when refused.
int PlanManifest(const std::string& inputFolder, const std::string& resultFolder,
                 const std::vector<std::string>& settings, std::ostream& out, std::ostream& err);
