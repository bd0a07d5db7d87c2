// Keeps the target valid while the folder has no sources yet.
