// The core library's entry point: nothing happens on load and unload.
