// What inline JavaScript calls but does not ask the linker for: SDL's (its
// audio resumes the audio context on a gesture; its callbacks use dynCall)
// and the WebGL surface's (the renderer's name as a new string).
// web_main.cpp calls tozzimarSdlNeeds once so that the linker keeps them.
mergeInto(LibraryManager.library, {
  tozzimarSdlNeeds__deps: ['$autoResumeAudioContext', '$dynCall', '$stringToNewUTF8'],
  tozzimarSdlNeeds: function() {},
});
