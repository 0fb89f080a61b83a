// The pieces of the command-line link that the window code uses: the window end's copy of
// the engine settings and the sink the link calls, the byte blocks of device
// conversations, the language table, the remote-control codec, the alarm sounds' rule and
// files; and the naming of forms that every window of the project shares. Every use of
// them in receiver/ goes through these names, so the place they come from is named here
// only.
#pragma once

#include "codec/DataTypes.h"
#include "link/AlarmMachines.h"
#include "link/AlarmSoundFiles.h"
#include "link/Language.h"
#include "link/LinkFields.h"
#include "link/RemoteControlHandler.h"
#include "link/WindowLink.h"
#include "platform/FormNames.h"

namespace tarvo::receiver {

using codec::TByteArray;
using link::CreateLanguageTable;
using link::FieldSplit;
using link::FindSoundFile;
using link::IAlarmPlayer;
using link::linkfields::kCannotStartExternalTCP;
using link::linkfields::kForwardingBufferLines;
using link::IWindowSink;
using link::ParseRemoteReply;
using link::ReadLanguageChoice;
using link::RestartedAlarms;
using link::RestartedAlarmsFromWindow;
using link::RemoteKey;
using link::SendRemoteCommand;
using link::SoundFolders;
using link::SoundMissingText;
using link::TGuiSettings;
using link::TLanguage;
using link::TDataExchange;
using link::TLanguageFile;
using link::TSettingsStore;
using link::TRemoteCommand;
using link::TSerialSettings;
using link::TSoundSettings;
using link::TSoundState;
using link::TTCPConnectionInfo;
using link::TWindowGeneralSettings;
using link::TWindowLink;
using link::TWindowPlacement;
using link::WriteLanguageChoice;
using link::WriteLanguageFile;
using platform::Named;
using platform::NameForAccessibility;
using platform::TNameText;

} // namespace tarvo::receiver
