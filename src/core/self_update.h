#pragma once
// The self-update checker `Updater` (part of the updater module).
