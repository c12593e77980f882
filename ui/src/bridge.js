// The native commands and events: inside the application the shell offers them; in a
// plain browser the stand-in does.
const shell = () => window.zqmShell || window.zqmMock;

export const invoke = (name, args) => shell().invoke(name, args || {});
export const listen = (event, handler) => shell().listen(event, handler);

// The native failure of a download stopped on request.
export const CANCELLED = 'cancelled';
