// What SDL's inline JavaScript calls but does not ask the linker for (its
// audio resumes the audio context on a gesture; its callbacks use dynCall).
// web_main.cpp calls tozzimarSdlNeeds once so that the linker keeps them.
mergeInto(LibraryManager.library, {
  tozzimarSdlNeeds__deps: ['$autoResumeAudioContext', '$dynCall'],
  tozzimarSdlNeeds: function() {},
});
