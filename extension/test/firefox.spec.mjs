export const tests = [];
export const firefoxAvailable = async () => false;
