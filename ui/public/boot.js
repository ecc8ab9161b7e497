// Replaced per load by the shell with the storage mirror; this copy serves plain development builds.
window.__VELKOR_BOOT__ = window.__VELKOR_BOOT__ || { store: {} };
