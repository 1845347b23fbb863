// Runs the interface's Chromium tests against the test host.
console.log("no browser tests yet");
