// The pieces the windows share with the engine's end of the command-line link, named in
// this one place: the receiver's windows reach them only through these names.
#pragma once

#include "engine/Language.h"

namespace tarvo::receiver {

using engine::CreateLanguageTable;
using engine::ReadLanguageChoice;
using engine::TLanguage;
using engine::TLanguageFile;
using engine::WriteLanguageChoice;
using engine::WriteLanguageFile;

} // namespace tarvo::receiver
