// What the other views use of the check-ins and the confounder card.
export { ConfounderCard, type ConfounderCardProps } from './ConfounderCard';
export { BreathingCard, type BreathingCardProps } from './BreathingCard';
export { SelfHelpModal } from './SelfHelpModal';
export { syncPromptStatsDaily } from './promptStats';
export { fetchLearningState, type LearningState } from './learning';
export * from './records';
