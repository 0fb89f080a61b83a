// The pieces the windows share with the engine's end of the command-line link, named in
// this one place: the receiver's windows reach them only through these names.
#pragma once

#include "link/Language.h"

namespace tarvo::receiver {

using link::CreateLanguageTable;
using link::ReadLanguageChoice;
using link::TLanguage;
using link::TLanguageFile;
using link::WriteLanguageChoice;
using link::WriteLanguageFile;

} // namespace tarvo::receiver
