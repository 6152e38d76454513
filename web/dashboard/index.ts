import { shellParts } from '../app/shellParts';
import { TrendView } from './TrendView';

// The dashboards' places in the main shell.
shellParts.TrendView = TrendView;
