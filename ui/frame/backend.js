// The command wrapper bound to this page's shell.
import { invoke } from '../shell.js';
import { createBackendCommands } from './backend-commands.js';

export const backendCommands = createBackendCommands(invoke);
