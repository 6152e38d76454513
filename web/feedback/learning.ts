import { invoke } from '../app/bridge';

// What the check-ins read of the backend's learning state; each flag counts
// when it holds a true value.
export interface LearningState {
  ai_persona?: unknown;
  should_ask_end_of_day?: unknown;
  should_ask_on_intervention?: unknown;
  should_ask_missed_help?: unknown;
  [member: string]: unknown;
}

// The learning state, or null when the reply holds none. A failed command
// rejects with its text.
export async function fetchLearningState(): Promise<LearningState | null> {
  const reply = await invoke<unknown>('get_learning_state');
  return reply !== null && typeof reply === 'object' && !Array.isArray(reply) ? (reply as LearningState) : null;
}
