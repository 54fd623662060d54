export { invoke, Channel, listen, windowLabel } from "./bridge";
