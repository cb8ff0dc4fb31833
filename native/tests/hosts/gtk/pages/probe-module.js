window.probe.moduleRan = true;
