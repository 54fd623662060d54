import { boot } from "./app/boot";
import { programDeps } from "./app/program";
import "./index.css";

boot(programDeps);
