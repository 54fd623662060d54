export { invoke, Channel, listen, windowLabel } from "./bridge";
export { failureText, type BridgeError } from "./failure";
export * from "./services";
